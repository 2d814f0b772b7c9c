#include "userdb/user_change.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "datafiles/instances.hpp"
#include "datafiles/undo_log.hpp"
#include "userdb/index_entries.hpp"
#include "userdb/name_index.hpp"

namespace korva {

namespace {

UserChangeResult failure(UserChangeStatus status, const RecordFileBase* file, std::uint16_t user = 0) {
  UserChangeResult r;
  r.status = status;
  r.file = file;
  r.user = user;
  return r;
}

// One of the user's two names: the name in USERS.IDX or the alias in ALIAS.IDX.
struct Entered {
  IndexSlots index;
  IndexSlots other;  // the index findUserNumber also looks in
  std::string_view before, after;
  NameEntries found;  // of `after` in `index`, read before the first write
  std::int32_t kept = 0;  // the slot of the entry of `after` that lookups find
};

// Another user whose entry would win a lookup of the name, or 0. In the name's own
// index an entry that belongs to no user (0, or beyond USERS.DAT) is taken over; in
// the other index every entry of another number counts, since findUserNumber would
// find it first (for an alias) or give the name to two users (for a name).
std::uint16_t holder(const NameEntries& own, const NameEntries& other, std::uint16_t user, std::int32_t users) {
  for (const IndexEntry& e : own.entries) {
    const std::uint16_t v = e.held.userNumber.get();
    if (v != user && v >= 1 && v <= users) return v;
  }
  for (const IndexEntry& e : other.entries)
    if (e.held.userNumber.get() != user) return e.held.userNumber.get();
  return 0;
}

// The first entry of the name that holds the user, where a change that keeps the name
// leaves it; 0 when there is none.
std::int32_t firstOf(const NameEntries& found, std::uint16_t user) {
  for (const IndexEntry& e : found.entries)
    if (e.held.userNumber.get() == user) return e.slot;
  return 0;
}

// True when the user will hold a second entry of the name, as a change that died in
// its backward shift can leave: one besides the first entry, which the change makes
// (or keeps as) his.
bool storedTwice(const NameEntries& found, std::uint16_t user, bool keptAsItIs) {
  int his = 0;
  for (const IndexEntry& e : found.entries) his += e.held.userNumber.get() == user;
  const bool firstIsHis = !found.entries.empty() && found.entries.front().held.userNumber.get() == user;
  return his >= (keptAsItIs || firstIsHis ? 2 : 1);
}

}  // namespace

std::int32_t userCount() { return static_cast<std::int32_t>(std::min<std::int64_t>(usersFile.count(), kLastUserRecord)); }

UserChangeResult UserChange::apply(std::uint16_t user, const UserRecord* before, const UserRecord& after,
                                   IndexSlots names, IndexSlots aliases, UndoLog& log) {
  Entered entered[2] = {
      {names, aliases, before ? before->name.view() : "", after.name.view(), {}},
      {aliases, names, before ? before->alias.view() : "", after.alias.view(), {}},
  };
  const std::int32_t users = before ? userCount() : user - 1;

  // Every check before the first write.
  for (Entered& n : entered) {
    if (n.after.empty()) continue;
    const bool kept = n.after == n.before;
    if (!kept && n.after.size() > kMaxNameLength) return failure(UserChangeStatus::tooLong, n.index.file);
    n.found = readEntries(n.index, n.after);
    if (kept) {  // as it is: only a second entry of it goes, when the run can be read
      if (!n.found.read) n.found = {};
      n.kept = firstOf(n.found, user);
      continue;
    }
    if (!n.found.read) return failure(UserChangeStatus::readFailed, n.index.file);
    const NameEntries other = readEntries(n.other, n.after);
    if (!other.read) return failure(UserChangeStatus::readFailed, n.other.file);
    if (const std::uint16_t v = holder(n.found, other, user, users); v != 0)
      return failure(UserChangeStatus::held, n.index.file, v);
    if (n.found.entries.empty() && n.found.end.slot == 0) return failure(UserChangeStatus::noSlot, n.index.file);
  }

  const auto undoing = [&](const RecordFileBase* file) {
    UserChangeResult r = failure(UserChangeStatus::writeFailed, file);
    r.undone = log.undo();
    return r;
  };
  // 1. The new entries, with the user's number: the user is found under either name.
  for (Entered& n : entered) {
    if (n.after.empty() || n.after == n.before) continue;
    n.kept = storeEntry(n.index, n.after, user, n.found, log);
    if (n.kept == 0) return undoing(n.index.file);
  }
  // 2. The record: from here on it holds the new names. An add's plan appends it later.
  if (before) {
    usersFile.recordBuffer = after;
    if (!log.write(usersFile, user, *before)) return undoing(&usersFile);
  }
  // 3. The old entries out, and any second entry of the names the user keeps.
  for (Entered& n : entered) {
    if (!n.before.empty() && !namesEqual(n.before, n.after) && !removeEntries(n.index, n.before, user, &n.kept, log))
      return undoing(n.index.file);
    const bool twice = !n.after.empty() && storedTwice(n.found, user, n.after == n.before);
    if (twice && !removeEntries(n.index, n.after, user, &n.kept, log)) return undoing(n.index.file);
  }
  UserChangeResult done;
  done.user = user;
  return done;
}

UserChangeResult UserChange::add(const UserRecord& record) { return addAll({record}); }

UserChangeResult UserChange::addAll(const std::vector<UserRecord>& records, std::size_t* refused) {
  if (refused) *refused = 0;
  if (!held()) return failure(UserChangeStatus::busy, locks_.refused());
  const std::int64_t users = usersFile.count();
  if (users + static_cast<std::int64_t>(records.size()) > kHighestUserNumber) {
    if (refused) *refused = static_cast<std::size_t>(std::max<std::int64_t>(kHighestUserNumber - users, 0));
    return failure(UserChangeStatus::noNumber, &usersFile);
  }
  const auto first = static_cast<std::uint16_t>(users + 1);
  if (records.empty()) return UserChangeResult{UserChangeStatus::done, first};

  // Planned on copies of the indexes: first the entries of no user out, so that no
  // entry holds a number handed out now, then each user's entries, each checked
  // against the users before it, those of this add included.
  IndexPlan names(usersIndexFile), aliases(aliasIndexFile);
  for (IndexPlan* plan : {&names, &aliases}) {
    if (!plan->load()) return failure(UserChangeStatus::readFailed, &plan->file());
    removeEntriesBeyond(*plan, static_cast<std::int32_t>(users));
  }
  UndoLog planned;  // a plan's writes are noted in the plan
  for (std::size_t i = 0; i < records.size(); ++i) {
    const UserChangeResult r =
        apply(static_cast<std::uint16_t>(first + i), nullptr, records[i], names, aliases, planned);
    if (r.status != UserChangeStatus::done) {
      if (refused) *refused = i;
      return r;
    }
  }

  // Every check passed: the entries, then the records. Entries whose records are not
  // appended yet belong to no user, so that a death in between leaves no one found
  // under another's name; the next add takes them out.
  UndoLog log;
  const auto undoing = [&](const RecordFileBase* file) {
    UserChangeResult r = failure(UserChangeStatus::writeFailed, file);
    r.undone = log.undo();
    return r;
  };
  for (const IndexPlan* plan : {&names, &aliases})
    if (!plan->write(log)) return undoing(&plan->file());
  for (std::size_t i = 0; i < records.size(); ++i) {
    usersFile.recordBuffer = records[i];
    const auto u = static_cast<std::int32_t>(first + i);
    // The first append notes the length the undo cuts USERS.DAT back to.
    if (!(i == 0 ? log.append(usersFile, u) : usersFile.write(u))) return undoing(&usersFile);
  }
  UserChangeResult done;
  done.user = first;
  return done;
}

UserChangeResult UserChange::change(std::uint16_t user, const std::function<void(UserRecord&)>& edit) {
  if (!held()) return failure(UserChangeStatus::busy, locks_.refused());
  if (user < 1 || user > std::min(userCount(), kHighestUserNumber)) return failure(UserChangeStatus::noUser, &usersFile, user);
  if (!usersFile.read(user)) return failure(UserChangeStatus::readFailed, &usersFile, user);
  const UserRecord before = usersFile.recordBuffer;
  UserRecord after = before;
  edit(after);
  UndoLog log;
  return apply(user, &before, after, usersIndexFile, aliasIndexFile, log);
}

UserChangeResult UserChange::freeNames(std::uint16_t user) {
  return change(user, [](UserRecord& record) {
    std::memset(record.name.bytes, 0, sizeof record.name.bytes);
    std::memset(record.alias.bytes, 0, sizeof record.alias.bytes);
  });
}

UserChangeResult addUser(const UserRecord& record) { return UserChange().add(record); }

UserChangeResult changeUser(std::uint16_t user, const std::function<void(UserRecord&)>& edit) {
  return UserChange().change(user, edit);
}

UserChangeResult freeUserNames(std::uint16_t user) { return UserChange().freeNames(user); }

}  // namespace korva
