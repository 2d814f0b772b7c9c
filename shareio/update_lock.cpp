#include "shareio/update_lock.hpp"

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/share.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

UpdateLock::UpdateLock(std::FILE* stream) : stream_(stream) {
  if (shareInstalled != 1 || !stream) {
    held_ = stream != nullptr;
    return;
  }
  Platform& os = platform();
  for (int attempt = 0; attempt < kUpdatePollAttempts; ++attempt) {
    if (os.lockRegion(stream, kUpdateLockOffset, 1)) {
      locked_ = held_ = true;
      return;
    }
    os.pause(kUpdatePollMs);
  }
}

UpdateLock::~UpdateLock() {
  // A transfer that kept failing may have opened the file again meanwhile: closing the
  // old stream dropped the lock, and the stream is gone.
  if (locked_ && isRegisteredStream(stream_)) platform().unlockRegion(stream_, kUpdateLockOffset, 1);
}

}  // namespace korva
