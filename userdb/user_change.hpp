// A change of a user across the three files he lives in: his record in USERS.DAT, his
// name in USERS.IDX and his alias in ALIAS.IDX. It is made whole or not at all:
//
//   UserChange change;  // the three update locks, in their one order, held to the end
//   const UserChangeResult r = change.add(record);  // as many adds and changes as wanted
//
// Every change checks, before its first write, that a new name or alias is free (no
// index gives it to another user, in any letter case) and that a slot is free for
// it. It then writes in the order that keeps the user found under the name and alias
// his record holds, at every moment and after the death of the process at any write:
// the new index entries first, then the record, then the old entries out (with any
// second entry of his names that a dead change left). A write that fails midway is
// taken back before the failure is reported, an appended record cut away again.
//
// An entry whose number lies beyond USERS.DAT belongs to no user. An add writes its
// entries with the number its record will get before it appends the record, so a
// process that dies inside an add leaves such entries behind. So before an add hands
// out a number it takes every such entry out (it reads both indexes whole to find
// them): no name but the new user's finds him. A change never hands out user number
// 65535, which findUserNumber reads as "not found": USERS.DAT holds at most 65,534
// users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "datafiles/record_file.hpp"
#include "datafiles/undo_log.hpp"
#include "records/user_record.hpp"
#include "userdb/index_entries.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_locks.hpp"

namespace korva {

// The last record of USERS.DAT that a user number, 16 bits wide, can name: a USERS.DAT
// beyond it holds no more users.
inline constexpr std::int32_t kLastUserRecord = 65535;

// The highest user number an add hands out: one below kNotAUser.
inline constexpr std::int32_t kHighestUserNumber = kNotAUser - 1;

// The users of the open USERS.DAT: its records, up to kLastUserRecord.
std::int32_t userCount();

enum class UserChangeStatus {
  done,
  busy,         // a file's update lock was kept by another process for its whole bound, or the file is not open
  noUser,       // the number is not a user of USERS.DAT
  noNumber,     // USERS.DAT holds 65,534 users already
  tooLong,      // a name or alias of more than 60 characters
  held,         // another user holds the new name or alias
  noSlot,       // the index has no empty slot for the new name or alias
  readFailed,   // a record or slot could not be read: nothing was written
  writeFailed,  // a write failed: what was written is taken back (see `undone`)
};

struct UserChangeResult {
  UserChangeStatus status = UserChangeStatus::done;
  std::uint16_t user = 0;  // the user added or changed; for `held`, the user who holds the name
  // For `tooLong`, `held` and `noSlot`: USERS.IDX when it is the name, ALIAS.IDX when it
  // is the alias. For `busy`, `readFailed` and `writeFailed`: the file that failed.
  const RecordFileBase* file = nullptr;
  // After `writeFailed`: false when a write could not be taken back either. The user
  // is then still found under the name and alias his record holds.
  bool undone = true;
};

class UserChange {
 public:
  UserChange() = default;
  UserChange(const UserChange&) = delete;
  UserChange& operator=(const UserChange&) = delete;

  // False when the locks are not held: every change then gives `busy`.
  bool held() const { return locks_.held(); }
  const UserLocks& locks() const { return locks_; }

  // Appends a user with this record, entering his name and alias (when not empty);
  // the result names his number.
  UserChangeResult add(const UserRecord& record);

  // Appends the users in their order, numbered on from the next number: as many adds,
  // but all or none. Every record is checked before the first write, as `add` checks
  // one and against the records before it as well (a name twice among them is held by
  // the first), on copies of the indexes read whole, so that each probe is a memory
  // read; then the entries of all of them are written, then their records. A write
  // that fails takes back everything written. The result names the first number; when
  // the add is refused, `*refused` is the index of the record that was (for
  // `noNumber`, the first with no number left).
  UserChangeResult addAll(const std::vector<UserRecord>& records, std::size_t* refused = nullptr);

  // Reads user `user`'s record under the locks, lets `edit` change it, and writes it,
  // with a new name or alias entered and the old one taken out; an empty name or alias
  // holds no entry.
  UserChangeResult change(std::uint16_t user, const std::function<void(UserRecord&)>& edit);

  // Frees the user's name and alias, so that they may be given to others: his record
  // keeps everything else, with an empty name and alias.
  UserChangeResult freeNames(std::uint16_t user);

 private:
  // The change of one user, checked and then written through `log`; for an add
  // (`before` null) on the plans of the indexes, whose writes its caller makes, with
  // the record.
  UserChangeResult apply(std::uint16_t user, const UserRecord* before, const UserRecord& after, IndexSlots names,
                         IndexSlots aliases, UndoLog& log);

  UserLocks locks_;
};

// One change under locks taken for it alone.
UserChangeResult addUser(const UserRecord& record);
UserChangeResult changeUser(std::uint16_t user, const std::function<void(UserRecord&)>& edit);
UserChangeResult freeUserNames(std::uint16_t user);

}  // namespace korva
