#include "userdb/name_index.hpp"

#include "datafiles/instances.hpp"
#include "datafiles/undo_log.hpp"
#include "datafiles/update_lock.hpp"
#include "userdb/index_entries.hpp"
#include "util/strings.hpp"

namespace korva {

namespace {

unsigned char folded(char c) { return static_cast<unsigned char>(upperAscii(c)); }

NameLookup findName(RecordFile<IndexSlot>& file, std::string_view name) {
  const std::int32_t s = firstEntry(file, name);
  if (s < 0) return {Found::unknown, 0};
  return s == 0 ? NameLookup{Found::no, 0} : NameLookup{Found::yes, s};
}

// The rename under the update lock; its writes go into `log`, which the caller takes
// back when it gives 0. The new entry is stored before the old ones are taken out.
std::int32_t renameUnlocked(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName,
                            UndoLog& log) {
  const NameEntries olds = readEntries(file, oldName);
  if (!olds.read || olds.entries.empty()) return 0;
  const std::uint16_t number = olds.entries.front().held.userNumber.get();
  const NameEntries news = readEntries(file, newName);
  if (!news.read) return 0;

  std::int32_t kept = 0;
  if (!news.entries.empty() && !namesEqual(oldName, newName)) {
    // A name that is another user's would leave the renamed user unreachable; one
    // that is this user's already stays as it is.
    if (news.entries.front().held.userNumber.get() != number) return 0;
    kept = news.entries.front().slot;
  } else {
    if (news.end.slot == 0) return 0;  // no empty slot for the new entry
    kept = insertEntry(file, newName, number, log);
    if (kept == 0) return 0;
  }
  return removeEntries(file, oldName, number, &kept, log) ? kept : 0;
}

bool storable(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

}  // namespace

std::int32_t nameHash(std::string_view name) {
  std::int32_t h = 0;
  for (char c : untilNul(name)) {
    const unsigned char b = folded(c);
    const std::int32_t v = b == 0xFF ? -1 : b;
    h = (h * 256 + v) % kIndexSlots;  // truncates toward zero: a negative h stays 0 or less
  }
  return h;
}

bool namesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

std::int32_t homeSlot(std::string_view name) {
  const std::int32_t h = nameHash(name);
  return (h < 0 ? h + kIndexSlots : h) + 1;
}

NameLookup lookUpName(RecordFile<IndexSlot>& file, std::string_view name) {
  name = untilNul(name);
  if (const NameLookup first = findName(file, name); first.found != Found::no) return first;
  // A change moves entries back while this lookup steps past them, so a lookup can
  // pass over an entry in flight and stop at the gap behind it. A miss counts only
  // once it is confirmed while no change runs; hits never wait.
  UpdateLock lock(file);
  return lock.held() ? findName(file, name) : NameLookup{Found::unknown, 0};
}

std::int32_t indexLookup(RecordFile<IndexSlot>& file, std::string_view name) { return lookUpName(file, name).slot; }

std::int32_t indexInsert(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number) {
  name = untilNul(name);
  if (!storable(name)) return 0;  // an empty name would make a slot that reads as empty
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  UndoLog log;
  return insertEntry(file, name, number, log);
}

std::int32_t indexRename(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName) {
  oldName = untilNul(oldName);
  newName = untilNul(newName);
  if (!storable(newName)) return 0;
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  UndoLog log;
  const std::int32_t slot = renameUnlocked(file, oldName, newName, log);
  if (slot == 0) log.undo();
  return slot;
}

std::int32_t indexRemove(RecordFile<IndexSlot>& file, std::string_view name) {
  name = untilNul(name);
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  const NameEntries found = readEntries(file, name);
  if (!found.read || found.entries.empty()) return 0;
  UndoLog log;
  if (removeEntries(file, name, found.entries.front().held.userNumber.get(), nullptr, log))
    return found.entries.front().slot;
  log.undo();
  return 0;
}

UserLookup lookUpUser(std::string_view name) {
  for (RecordFile<IndexSlot>* index : {&usersIndexFile, &aliasIndexFile}) {
    const NameLookup hit = lookUpName(*index, name);
    if (hit.found == Found::unknown) return {Found::unknown, 0, index};
    if (hit.found == Found::yes) {
      const std::uint16_t number = index->recordBuffer.userNumber.get();
      return {number == kNotAUser ? Found::no : Found::yes, number == kNotAUser ? std::uint16_t{0} : number, index};
    }
  }
  return {};
}

std::int16_t findUserNumber(std::string_view name) {
  const UserLookup user = lookUpUser(name);
  return user.found == Found::yes ? static_cast<std::int16_t>(user.number) : std::int16_t{-1};
}

}  // namespace korva
