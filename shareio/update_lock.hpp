// The update lock: held across one read-modify-write of a file's records, so that
// two processes of this system never lose each other's change. Every transfer
// inside still takes its own record lock, as peers that do not know it expect.
#pragma once

#include <cstdio>

namespace korva {

class UpdateLock {
 public:
  // Waits for the file's update lock with short polls, up to the bound of every
  // other lock. Without the file-sharing service there is nothing to take.
  explicit UpdateLock(std::FILE* stream);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // False when another process kept the lock for the whole bound.
  bool held() const { return held_; }

 private:
  std::FILE* stream_;
  bool locked_ = false;
  bool held_ = false;
};

}  // namespace korva
