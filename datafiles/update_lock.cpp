#include "datafiles/update_lock.hpp"

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/wait_notice.hpp"

namespace korva {

namespace {

// The lock itself: one exclusive byte far above every record, polled often within the
// bound of every other lock; a long wait is told once. Without the file-sharing
// service nothing is locked.
bool takeUpdateLock(const RecordFileBase& file, LockKind kind) {
  if (shareInstalled != 1) return true;
  Platform& os = platform();
  WaitSubject waiting{file.path};
  for (int attempt = 0; attempt < kUpdatePollAttempts; ++attempt) {
    const LockResult result = os.lockRegion(file.stream, kUpdateLockOffset, 1, kind);
    if (result == LockResult::granted) return true;
    if (result == LockResult::notSupported) return false;  // no wait brings locks to a file system
    os.pause(kUpdatePollMs);
    noteWait(waiting, (attempt + 1) * kUpdatePollMs, [&] {
      return "the update lock of " + file.path + ", held by " + heldBy(file.stream, kUpdateLockOffset, 1);
    });
  }
  return false;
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
