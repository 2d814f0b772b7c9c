#include "datafiles/update_lock.hpp"

#include "shareio/update_lock.hpp"

namespace korva {

UpdateLock::UpdateLock(RecordFileBase& file) : file_(file) {
  if (file.isOpen != 1 || !takeUpdateLock(file.stream)) return;
  stream_ = file.stream;
  file.updateLocked = true;
}

UpdateLock::~UpdateLock() {
  if (!stream_) return;
  file_.updateLocked = false;
  // A caller that closed the file meanwhile has dropped the lock with it.
  if (file_.isOpen == 1 && file_.stream == stream_) releaseUpdateLock(stream_);
}

}  // namespace korva
