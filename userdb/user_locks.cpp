/*
 * Takes the locks one by one and gives up at the first refusal.
 */
#include "userdb/user_locks.hpp"

#include "datafiles/instances.hpp"

namespace korva {

UserLocks::UserLocks() {
  RecordFileBase* const files[3] = {&usersFile, &usersIndexFile, &aliasIndexFile};
  for (int i = 0; i < 3; ++i) {
    locks_[i].emplace(*files[i]);
    if (locks_[i]->held()) continue;
    refused_ = files[i];
    // Begins with the refused slot, so none stays filled.
    for (int j = i; j >= 0; --j) locks_[j].reset();
    return;
  }
}

}  // namespace korva
