#include "userdb/index_entries.hpp"

#include <algorithm>

#include "datafiles/read_or_zero.hpp"
#include "userdb/name_index.hpp"
#include "util/strings.hpp"

namespace korva {

namespace {

std::int32_t nextSlot(std::int32_t s) { return s == kIndexSlots ? 1 : s + 1; }

enum class Probe { empty, occupied, failed };

// Reads slot s: into the file's buffer, where `*at` points then, or from the plan's
// copy, where it points. A slot beyond the end of the file reads as empty.
inline Probe readSlot(IndexSlots index, std::int32_t s, const IndexSlot** at) {
  if (index.plan) {
    *at = &index.plan->slot(s);
  } else {
    if (!readOrZero(*index.file, s)) return Probe::failed;
    *at = &index.file->recordBuffer;
  }
  return (*at)->name.empty() ? Probe::empty : Probe::occupied;
}

// namesEqual(slot.name.view(), name) in one pass that stops at the first byte that
// differs: a walk along a long probe run compares a name with every slot of it.
inline bool slotHolds(const IndexSlot& slot, std::string_view name) {
  const char* bytes = slot.name.bytes;
  if (name.size() > sizeof slot.name.bytes) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (bytes[i] == 0 || upperAscii(bytes[i]) != upperAscii(name[i])) return false;
  return name.size() == sizeof slot.name.bytes || bytes[name.size()] == 0;
}

enum class Walk { ended, stopped, full, failed };

// Reads the name's probe run slot by slot, from its home slot or from slot `from` of
// the run, and gives `visit` each slot that holds an entry, until it returns false.
// `*end` receives the empty slot that ends the run. A full table ends after one round.
template <typename Visit>
Walk walkRun(IndexSlots index, std::string_view name, Visit visit, IndexEntry* end = nullptr, std::int32_t from = 0) {
  const std::int32_t home = homeSlot(name);
  std::int32_t s = from == 0 ? home : from;
  for (std::int32_t probes = (s - home + kIndexSlots) % kIndexSlots; probes < kIndexSlots; ++probes, s = nextSlot(s)) {
    const IndexSlot* slot = nullptr;
    const Probe probe = readSlot(index, s, &slot);
    if (probe == Probe::failed) return Walk::failed;
    if (probe == Probe::empty) {
      if (end) *end = {s, *slot};
      return Walk::ended;
    }
    if (!visit(s, *slot)) return Walk::stopped;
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

bool writeSlot(RecordFile<IndexSlot>& file, std::int32_t s, const IndexSlot& slot, const IndexSlot& before,
               UndoLog& log) {
  if (!extendToTable(file)) return false;
  file.recordBuffer = slot;
  return log.write(file, s, before);
}

bool putSlot(IndexSlots index, std::int32_t s, const IndexSlot& slot, const IndexSlot& before, UndoLog& log) {
  if (!index.plan) return writeSlot(*index.file, s, slot, before, log);
  index.plan->put(s, slot);
  return true;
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
bool removeEntry(IndexSlots index, std::int32_t s, const IndexSlot& entry, std::int32_t* follow, UndoLog& log) {
  IndexSlot gapHolds = entry;
  std::int32_t gap = s;
  for (std::int32_t j = nextSlot(s); j != s; j = nextSlot(j)) {
    const IndexSlot* slot = nullptr;
    const Probe probe = readSlot(index, j, &slot);
    if (probe == Probe::empty) break;
    if (probe == Probe::failed) return false;
    if (reachableWithout(gap, homeSlot(slot->name.view()), j)) continue;
    const IndexSlot moving = *slot;
    IndexSlot moved = moving;
    moved.reserved.set(0);
    if (!putSlot(index, gap, moved, gapHolds, log)) return false;
    if (*follow == j) *follow = gap;
    gapHolds = moving;
    gap = j;
  }
  // The name's other bytes stay as they were; the first byte 0 marks the slot empty.
  IndexSlot emptied = gapHolds;
  emptied.name.bytes[0] = 0;
  emptied.userNumber.set(0);
  emptied.reserved.set(0);
  return putSlot(index, gap, emptied, gapHolds, log);
}

}  // namespace

IndexSlots::IndexSlots(IndexPlan& plan) : file(&plan.file()), plan(&plan) {}

bool IndexPlan::load() {
  slots_.assign(kIndexSlots, IndexSlot{});
  writes_.clear();
  constexpr std::int32_t kRun = RecordFile<IndexSlot>::runRecords;
  for (std::int32_t first = 1; first <= kIndexSlots; first += kRun) {
    const std::int32_t n = std::min(kRun, kIndexSlots - first + 1);
    const std::int32_t read = file_.readRun(first, n, &slots_[static_cast<std::size_t>(first - 1)]);
    if (read < 0) return false;
    if (read < n) break;  // the end of a short file: the slots behind it are empty
  }
  return true;
}

void IndexPlan::put(std::int32_t s, const IndexSlot& slot) {
  IndexSlot& at = slots_[static_cast<std::size_t>(s - 1)];
  writes_.push_back({s, at, slot});
  at = slot;
}

bool IndexPlan::write(UndoLog& log) const {
  if (writes_.empty()) return true;
  if (!extendToTable(file_)) return false;
  for (const Write& w : writes_) {
    file_.recordBuffer = w.after;
    if (!log.write(file_, w.slot, w.before)) return false;
  }
  return true;
}

NameEntries readEntries(IndexSlots index, std::string_view name) {
  NameEntries found;
  const Walk walk = walkRun(
      index, name,
      [&](std::int32_t s, const IndexSlot& slot) {
        if (slotHolds(slot, name)) found.entries.push_back({s, slot});
        return true;
      },
      &found.end);
  found.read = walk != Walk::failed;
  return found;
}

std::int32_t firstEntry(IndexSlots index, std::string_view name) {
  std::int32_t hit = 0;
  const Walk walk = walkRun(index, name, [&](std::int32_t s, const IndexSlot& slot) {
    if (!slotHolds(slot, name)) return true;
    hit = s;
    return false;
  });
  return walk == Walk::failed ? -1 : hit;
}

std::int32_t insertEntry(IndexSlots index, std::string_view name, std::uint16_t number, UndoLog& log) {
  IndexEntry end;
  if (walkRun(index, name, [](std::int32_t, const IndexSlot&) { return true; }, &end) != Walk::ended) return 0;
  return putSlot(index, end.slot, entryOver(end.held, name, number), end.held, log) ? end.slot : 0;
}

std::int32_t storeEntry(IndexSlots index, std::string_view name, std::uint16_t number, const NameEntries& found,
                        UndoLog& log) {
  const IndexEntry& at = found.entries.empty() ? found.end : found.entries.front();
  if (at.slot == 0) return 0;  // a full table without the name
  if (!found.entries.empty() && at.held.name.view() == name && at.held.userNumber.get() == number) return at.slot;
  return putSlot(index, at.slot, entryOver(at.held, name, number), at.held, log) ? at.slot : 0;
}

bool removeEntries(IndexSlots index, std::string_view name, std::uint16_t number, std::int32_t* keep,
                   UndoLog& log) {
  std::int32_t none = 0;
  if (!keep) keep = &none;
  // The shift after a removal writes only from the removed slot on: the walk goes on there.
  for (std::int32_t from = 0;;) {
    IndexEntry target;
    const Walk walk = walkRun(
        index, name,
        [&](std::int32_t s, const IndexSlot& slot) {
          if (s == *keep || slot.userNumber.get() != number || !slotHolds(slot, name)) return true;
          target = {s, slot};
          return false;
        },
        nullptr, from);
    if (walk == Walk::failed) return false;
    if (walk != Walk::stopped) return true;  // none left
    if (!removeEntry(index, target.slot, target.held, keep, log)) return false;
    from = target.slot;
  }
}

void removeEntriesBeyond(IndexPlan& plan, std::int32_t users) {
  const auto beyond = [&](std::int32_t s) {
    return !plan.slot(s).name.empty() && plan.slot(s).userNumber.get() > users;
  };
  // An empty slot to start from: a full table first loses one entry the usual way.
  const auto emptySlot = [&] {
    for (std::int32_t s = 1; s <= kIndexSlots; ++s)
      if (plan.slot(s).name.empty()) return s;
    return 0;
  };
  std::int32_t start = emptySlot();
  if (start == 0) {
    std::int32_t s = 1;
    while (s <= kIndexSlots && !beyond(s)) ++s;
    if (s > kIndexSlots) return;
    UndoLog unused;  // a plan's writes are noted in the plan
    std::int32_t none = 0;
    const IndexSlot entry = plan.slot(s);
    removeEntry(plan, s, entry, &none, unused);  // in memory: it always finishes
    start = emptySlot();
  }

  // Cluster by cluster, each a run of slots between two empty ones: the entries that
  // stay move back, in their order, each to the first slot from its home on that the
  // ones before it left, so that every run from a home to its entry stays unbroken;
  // the slots behind the last of them are emptied after. Each entry is written to its
  // new slot before its old one is overwritten or emptied, so that it is stored on its
  // run at every moment. One pass over the table however many entries go.
  const auto at = [&](std::int32_t from, std::int32_t offset) { return (from - 1 + offset) % kIndexSlots + 1; };
  for (std::int32_t off = 1; off < kIndexSlots;) {
    if (plan.slot(at(start, off)).name.empty()) {
      ++off;
      continue;
    }
    const std::int32_t first = at(start, off);
    std::int32_t length = 0, going = 0;
    for (; off + length < kIndexSlots && !plan.slot(at(start, off + length)).name.empty(); ++length)
      going += beyond(at(start, off + length));
    off += length;
    if (going == 0) continue;
    std::int32_t next = 0;  // where the next entry that stays may go, as an offset from `first`
    for (std::int32_t k = 0; k < length; ++k) {
      const std::int32_t s = at(first, k);
      if (beyond(s)) continue;
      const IndexSlot entry = plan.slot(s);
      const std::int32_t home = (homeSlot(entry.name.view()) - first + kIndexSlots) % kIndexSlots;
      const std::int32_t to = home <= k ? std::max(next, home) : next;  // a home behind it: no run reaches it anyway
      if (to != k) {
        IndexSlot moved = entry;
        moved.reserved.set(0);
        plan.put(at(first, to), moved);
      }
      next = to + 1;
    }
    for (std::int32_t k = next; k < length; ++k) {
      IndexSlot emptied = plan.slot(at(first, k));
      emptied.name.bytes[0] = 0;
      emptied.userNumber.set(0);
      emptied.reserved.set(0);
      plan.put(at(first, k), emptied);
    }
  }
}

}  // namespace korva
