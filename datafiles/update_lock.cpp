#include "datafiles/update_lock.hpp"

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/wait_notice.hpp"

namespace korva {

namespace {

// The lock itself: one byte far above every record, polled often within the bound of
// every other lock; a long wait is told once. Without the file-sharing service nothing
// is locked. Readers hold it shared, each for a whole report, so that a stream of them
// could keep a change out for good: a change refused claims the lock (kUpdateLockClaim)
// until it holds it, and a reader that finds the claim gives way, polling as often.
bool takeUpdateLock(const RecordFileBase& file, LockKind kind) {
  if (shareInstalled != 1) return true;
  Platform& os = platform();
  WaitSubject waiting{file.path};
  bool taken = false, claimed = false;
  for (int attempt = 0; attempt < kUpdatePollAttempts; ++attempt) {
    const bool givingWay = kind == LockKind::shared && writerClaimed(file.stream, kUpdateLockClaim, 1);
    if (!givingWay) {
      const LockResult result = os.lockRegion(file.stream, kUpdateLockOffset, 1, kind);
      taken = result == LockResult::granted;
      if (taken || result == LockResult::notSupported) break;  // no wait brings locks to a file system
      if (kind == LockKind::exclusive && !claimed) claimed = claimForWriter(file.stream, kUpdateLockClaim, 1);
    }
    os.pause(kUpdatePollMs);
    noteWait(waiting, (attempt + 1) * kUpdatePollMs, [&] {
      return "the update lock of " + file.path + ", " +
             (givingWay ? "which " + heldBy(file.stream, kUpdateLockClaim, 1) + " is about to change"
                        : "held by " + heldBy(file.stream, kUpdateLockOffset, 1));
    });
  }
  if (claimed) os.unlockRegion(file.stream, kUpdateLockClaim, 1);
  return taken;
}

void releaseUpdateLock(std::FILE* stream) {
  if (shareInstalled == 1) platform().unlockRegion(stream, kUpdateLockOffset, 1);
}

}  // namespace

UpdateLock::UpdateLock(RecordFileBase& file) : file_(file) {
  // A read-only descriptor cannot hold an exclusive lock on Linux; a shared one keeps
  // every change out all the same while a reader looks.
  const LockKind kind = file.openMode == OpenMode::reading ? LockKind::shared : LockKind::exclusive;
  if (file.isOpen != 1 || !takeUpdateLock(file, kind)) return;
  stream_ = file.stream;
  streamId_ = file.streamId;
  file.updateLocked_ = true;
}

UpdateLock::~UpdateLock() {
  if (!stream_) return;
  file_.updateLocked_ = false;
  // A caller that closed the file meanwhile has dropped the lock with it.
  if (file_.isOpen == 1 && file_.streamId == streamId_) releaseUpdateLock(stream_);
}

}  // namespace korva
