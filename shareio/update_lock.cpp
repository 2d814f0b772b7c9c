/*
 * Polls for an exclusive lock on the one byte at `kUpdateLockOffset` and later releases that byte;
 * unless `shareInstalled` is 1, both leave the file alone.
 */
#include "shareio/update_lock.hpp"

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/share.hpp"

namespace korva {

bool takeUpdateLock(std::FILE* stream) {
  if (shareInstalled != 1) return true;
  Platform& os = platform();
  for (int attempt = 0; attempt < kUpdatePollAttempts; ++attempt) {
    if (os.lockRegion(stream, kUpdateLockOffset, 1, LockKind::exclusive)) return true;
    // Also follows the last refusal, just before giving up.
    os.pause(kUpdatePollMs);
  }
  return false;
}

void releaseUpdateLock(std::FILE* stream) {
  if (shareInstalled == 1) platform().unlockRegion(stream, kUpdateLockOffset, 1);
}

}  // namespace korva
