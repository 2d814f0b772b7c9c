#include "userdb/index_entries.hpp"

#include "datafiles/read_or_zero.hpp"
#include "userdb/name_index.hpp"

namespace korva {

namespace {

std::int32_t nextSlot(std::int32_t s) { return s == kIndexSlots ? 1 : s + 1; }

enum class Probe { empty, occupied, failed };

// Reads slot s into the buffer; a slot beyond the end of the file reads as empty.
Probe readSlot(RecordFile<IndexSlot>& file, std::int32_t s) {
  if (!readOrZero(file, s)) return Probe::failed;
  return file.recordBuffer.name.empty() ? Probe::empty : Probe::occupied;
}

enum class Walk { ended, stopped, full, failed };

// Reads the name's probe run slot by slot, from its home slot or from slot `from` of
// the run, and gives `visit` each slot that holds an entry, until it returns false.
// `*end` receives the empty slot that ends the run. A full table ends after one round.
template <typename Visit>
Walk walkRun(RecordFile<IndexSlot>& file, std::string_view name, Visit visit, IndexEntry* end = nullptr,
             std::int32_t from = 0) {
  const std::int32_t home = homeSlot(name);
  std::int32_t s = from == 0 ? home : from;
  for (std::int32_t probes = (s - home + kIndexSlots) % kIndexSlots; probes < kIndexSlots; ++probes, s = nextSlot(s)) {
    const Probe probe = readSlot(file, s);
    if (probe == Probe::failed) return Walk::failed;
    if (probe == Probe::empty) {
      if (end) *end = {s, file.recordBuffer};
      return Walk::ended;
    }
    if (!visit(s, file.recordBuffer)) return Walk::stopped;
  }
  return Walk::full;
}

// A file shorter than the table is made full size first, so that every program that
// reads any slot finds a record: the last slot is written empty, and the slots
// before it that the file did not hold read as zero bytes, empty too. Not taken back
// by an undo: the longer file holds the same names.
bool extendToTable(RecordFile<IndexSlot>& file) {
  if (file.count() >= kIndexSlots) return true;
  file.recordBuffer = IndexSlot{};
  return file.write(kIndexSlots);
}

bool putSlot(RecordFile<IndexSlot>& file, std::int32_t s, const IndexSlot& slot, const IndexSlot& before,
             UndoLog& log) {
  if (!extendToTable(file)) return false;
  file.recordBuffer = slot;
  return log.write(file, s, before);
}

// `before` with the name and number written over it: only the name and its NUL are
// written, and the rest of the field stays as the slot held it.
IndexSlot entryOver(const IndexSlot& before, std::string_view name, std::uint16_t number) {
  IndexSlot slot = before;
  slot.name.set(name);
  slot.userNumber.set(number);
  slot.reserved.set(0);
  return slot;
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
// the run, is moved along with the entry it holds. False when the shift could not
// finish: a gap that cannot be filled or emptied leaves the entry moved into it in
// two slots, which loses nothing.
bool removeEntry(RecordFile<IndexSlot>& file, std::int32_t s, const IndexSlot& entry, std::int32_t* follow,
                 UndoLog& log) {
  IndexSlot gapHolds = entry;
  std::int32_t gap = s;
  for (std::int32_t j = nextSlot(s); j != s; j = nextSlot(j)) {
    const Probe probe = readSlot(file, j);
    if (probe == Probe::empty) break;
    if (probe == Probe::failed) return false;
    if (reachableWithout(gap, homeSlot(file.recordBuffer.name.view()), j)) continue;
    const IndexSlot moving = file.recordBuffer;
    IndexSlot moved = moving;
    moved.reserved.set(0);
    if (!putSlot(file, gap, moved, gapHolds, log)) return false;
    if (*follow == j) *follow = gap;
    gapHolds = moving;
    gap = j;
  }
  // The name's other bytes stay as they were; the first byte 0 marks the slot empty.
  IndexSlot emptied = gapHolds;
  emptied.name.bytes[0] = 0;
  emptied.userNumber.set(0);
  emptied.reserved.set(0);
  return putSlot(file, gap, emptied, gapHolds, log);
}

}  // namespace

NameEntries readEntries(RecordFile<IndexSlot>& file, std::string_view name) {
  NameEntries found;
  const Walk walk = walkRun(
      file, name,
      [&](std::int32_t s, const IndexSlot& slot) {
        if (namesEqual(slot.name.view(), name)) found.entries.push_back({s, slot});
        return true;
      },
      &found.end);
  found.read = walk != Walk::failed;
  return found;
}

std::int32_t firstEntry(RecordFile<IndexSlot>& file, std::string_view name) {
  std::int32_t hit = 0;
  const Walk walk = walkRun(file, name, [&](std::int32_t s, const IndexSlot& slot) {
    if (!namesEqual(slot.name.view(), name)) return true;
    hit = s;
    return false;
  });
  return walk == Walk::failed ? -1 : hit;
}

std::int32_t insertEntry(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number, UndoLog& log) {
  IndexEntry end;
  if (walkRun(file, name, [](std::int32_t, const IndexSlot&) { return true; }, &end) != Walk::ended) return 0;
  return putSlot(file, end.slot, entryOver(end.held, name, number), end.held, log) ? end.slot : 0;
}

std::int32_t storeEntry(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number,
                        const NameEntries& found, UndoLog& log) {
  const IndexEntry& at = found.entries.empty() ? found.end : found.entries.front();
  if (at.slot == 0) return 0;  // a full table without the name
  if (!found.entries.empty() && at.held.name.view() == name && at.held.userNumber.get() == number) return at.slot;
  return putSlot(file, at.slot, entryOver(at.held, name, number), at.held, log) ? at.slot : 0;
}

bool removeEntries(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number, std::int32_t* keep,
                   UndoLog& log) {
  std::int32_t none = 0;
  if (!keep) keep = &none;
  // The shift after a removal writes only from the removed slot on: the walk goes on there.
  for (std::int32_t from = 0;;) {
    IndexEntry target;
    const Walk walk = walkRun(
        file, name,
        [&](std::int32_t s, const IndexSlot& slot) {
          if (s == *keep || slot.userNumber.get() != number || !namesEqual(slot.name.view(), name)) return true;
          target = {s, slot};
          return false;
        },
        nullptr, from);
    if (walk == Walk::failed) return false;
    if (walk != Walk::stopped) return true;  // none left
    if (!removeEntry(file, target.slot, target.held, keep, log)) return false;
    from = target.slot;
  }
}

}  // namespace korva
