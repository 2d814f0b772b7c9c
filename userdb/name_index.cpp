#include "userdb/name_index.hpp"

#include <algorithm>

#include "datafiles/instances.hpp"
#include "datafiles/read_or_zero.hpp"
#include "datafiles/update_lock.hpp"
#include "util/strings.hpp"

namespace korva {

namespace {

unsigned char folded(char c) { return static_cast<unsigned char>(upperAscii(c)); }

std::int32_t nextSlot(std::int32_t s) { return s == kIndexSlots ? 1 : s + 1; }

enum class Probe { empty, occupied, failed };

// Reads slot s into the buffer; a slot beyond the end of the file reads as empty.
Probe readSlot(RecordFile<IndexSlot>& file, std::int32_t s) {
  if (!readOrZero(file, s)) return Probe::failed;
  return file.recordBuffer.name.empty() ? Probe::empty : Probe::occupied;
}

// The slot that holds the name, 0 when it is not there, -1 when a slot could not be read.
std::int32_t findSlot(RecordFile<IndexSlot>& file, std::string_view name) {
  std::int32_t s = homeSlot(name);
  for (std::int32_t probes = 0; probes < kIndexSlots; ++probes, s = nextSlot(s)) {
    const Probe probe = readSlot(file, s);
    if (probe == Probe::failed) return -1;
    if (probe == Probe::empty) return 0;
    if (namesEqual(file.recordBuffer.name.view(), name)) return s;
  }
  return 0;
}

// A file shorter than the table is made full size first, so that every program that
// reads any slot finds a record: the last slot is written empty, and the slots
// before it that the file did not hold read as zero bytes, empty too.
bool extendToTable(RecordFile<IndexSlot>& file) {
  if (file.count() >= kIndexSlots) return true;
  file.recordBuffer = IndexSlot{};
  return file.write(kIndexSlots);
}

std::int32_t insertUnlocked(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number) {
  if (!extendToTable(file)) return 0;
  std::int32_t s = homeSlot(name);
  for (std::int32_t probes = 0; probes < kIndexSlots; ++probes, s = nextSlot(s)) {
    const Probe probe = readSlot(file, s);
    if (probe == Probe::failed) return 0;
    if (probe == Probe::empty) {
      // Only the name and its NUL are written; the rest of the field stays as the slot held it.
      file.recordBuffer.name.set(name);
      file.recordBuffer.userNumber.set(number);
      file.recordBuffer.reserved.set(0);
      return file.write(s) ? s : 0;
    }
  }
  return 0;
}

// True when an entry found at slot j, whose home is k, is still reached by a lookup
// once slot i (before j on the run) is empty: its home lies in (i, j], cyclically.
bool reachableWithout(std::int32_t i, std::int32_t k, std::int32_t j) {
  return i < j ? (i < k && k <= j) : (i < k || k <= j);
}

// Takes the entry `entry`, stored in slot s, out of the index. An empty slot ends
// every probe run through it, so each entry that follows on the run and would be
// cut off from its home is moved back into the gap, which moves on to where that
// entry was. An entry is written to the gap before its old slot is overwritten or
// emptied, so that it is stored on its run at every moment. `*follow`, a slot of
// the run, is moved along with the entry it holds. False when the entry is still
// there and nothing was written.
bool removeEntry(RecordFile<IndexSlot>& file, std::int32_t s, const IndexSlot& entry, std::int32_t* follow) {
  IndexSlot gapHolds = entry;
  std::int32_t gap = s;
  for (std::int32_t j = nextSlot(s); j != s; j = nextSlot(j)) {
    const Probe probe = readSlot(file, j);
    if (probe == Probe::empty) break;
    // Giving up leaves the gap holding a copy of an entry moved back: nothing is lost.
    if (probe == Probe::failed) return gap != s;
    if (reachableWithout(gap, homeSlot(file.recordBuffer.name.view()), j)) continue;
    file.recordBuffer.reserved.set(0);
    if (!file.write(gap)) return gap != s;
    if (*follow == j) *follow = gap;
    gapHolds = file.recordBuffer;
    gap = j;
  }
  // The name's other bytes stay as they were; the first byte 0 marks the slot empty.
  gapHolds.name.bytes[0] = 0;
  gapHolds.userNumber.set(0);
  gapHolds.reserved.set(0);
  file.recordBuffer = gapHolds;
  return file.write(gap) || gap != s;
}

// The rename under the update lock. The new entry is stored before the old one is
// taken out, so that the user is found under one of the two names at every moment,
// also when the process dies between the two steps.
std::int32_t renameUnlocked(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName) {
  const std::int32_t s = findSlot(file, oldName);
  if (s <= 0) return 0;
  const IndexSlot oldEntry = file.recordBuffer;
  if (!extendToTable(file)) return 0;  // also for a rename that only takes an entry out
  const std::uint16_t number = oldEntry.userNumber.get();

  std::int32_t held = findSlot(file, newName);  // s itself when only the case changes
  if (held < 0) return 0;
  if (held != 0 && held != s) {
    // A name that is another user's would leave the renamed user unreachable.
    if (file.recordBuffer.userNumber.get() != number) return 0;
    // The user has the new name already: only the old entry goes.
    return removeEntry(file, s, oldEntry, &held) ? held : 0;
  }

  std::int32_t t = insertUnlocked(file, newName, number);
  if (t == 0) return 0;  // nothing was stored
  const IndexSlot newEntry = file.recordBuffer;
  if (removeEntry(file, s, oldEntry, &t)) return t;
  // The old entry could not be taken out: take the new one out again so that nothing
  // has changed; failing that too, the user is found under both names.
  std::int32_t unused = 0;
  return removeEntry(file, t, newEntry, &unused) ? 0 : t;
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

std::int32_t indexLookup(RecordFile<IndexSlot>& file, std::string_view name) {
  name = untilNul(name);
  if (const std::int32_t s = findSlot(file, name); s > 0) return s;
  // A change moves entries back while this lookup steps past them, so a lookup can
  // pass over an entry in flight and stop at the gap behind it. A miss counts only
  // once it is confirmed while no change runs; hits never wait.
  UpdateLock lock(file);
  return lock.held() ? std::max(findSlot(file, name), 0) : 0;
}

std::int32_t indexInsert(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number) {
  name = untilNul(name);
  if (!storable(name)) return 0;  // an empty name would make a slot that reads as empty
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  return insertUnlocked(file, name, number);
}

std::int32_t indexRename(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName) {
  oldName = untilNul(oldName);
  newName = untilNul(newName);
  if (!storable(newName)) return 0;
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  return renameUnlocked(file, oldName, newName);
}

std::int32_t indexRemove(RecordFile<IndexSlot>& file, std::string_view name) {
  name = untilNul(name);
  UpdateLock lock(file);
  if (!lock.held()) return 0;
  const std::int32_t s = findSlot(file, name);
  if (s <= 0) return 0;
  const IndexSlot entry = file.recordBuffer;
  std::int32_t unused = 0;
  return removeEntry(file, s, entry, &unused) ? s : 0;
}

std::int16_t findUserNumber(std::string_view name) {
  if (indexLookup(usersIndexFile, name) != 0)
    return static_cast<std::int16_t>(usersIndexFile.recordBuffer.userNumber.get());
  if (indexLookup(aliasIndexFile, name) != 0)
    return static_cast<std::int16_t>(aliasIndexFile.recordBuffer.userNumber.get());
  return -1;
}

}  // namespace korva
