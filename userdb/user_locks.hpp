// The update locks of USERS.DAT, USERS.IDX and ALIAS.IDX, the three files a user lives
// in, taken in that order and held while the object lives. Every program that takes
// more than one of them takes them through this (a user change, an index rebuild, a
// check), so that no two of them ever wait for each other.
#pragma once

#include <optional>

#include "datafiles/record_file.hpp"
#include "datafiles/update_lock.hpp"

namespace korva {

class UserLocks {
 public:
  UserLocks();
  UserLocks(const UserLocks&) = delete;
  UserLocks& operator=(const UserLocks&) = delete;

  bool held() const { return refused_ == nullptr; }

  // The file whose lock was not had (another process kept it for the whole bound, or
  // the file is not open); null while the three are held. The locks taken before it
  // are let go at once.
  const RecordFileBase* refused() const { return refused_; }

 private:
  std::optional<UpdateLock> locks_[3];
  const RecordFileBase* refused_ = nullptr;
};

}  // namespace korva
