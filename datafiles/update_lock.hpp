// A read-modify-write of a record file under the file's update lock:
//
//   UpdateLock lock(usersSpmFile);
//   if (!lock.held()) return;  // another node kept it for the whole bound
//   usersSpmFile.read(r); ...change...; usersSpmFile.write(r);
//
// While the lock is held, a transfer that keeps failing gives up after its first
// round instead of reopening the file, since closing the file would drop the lock.
// The lock is not re-entrant: take it once per sequence. A file opened for reading
// only (a report that confirms what it read) holds it shared: changes wait for it,
// other readers do not.
#pragma once

#include <cstdio>

#include "datafiles/record_file.hpp"

namespace korva {

class UpdateLock {
 public:
  explicit UpdateLock(RecordFileBase& file);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // False when the file is closed or another process kept the lock for the whole bound.
  bool held() const { return stream_ != nullptr; }

 private:
  RecordFileBase& file_;
  std::FILE* stream_ = nullptr;  // the stream locked, while held
  StreamId streamId_ = 0;        // its registration: a later stream at the same address holds no lock
};

}  // namespace korva
