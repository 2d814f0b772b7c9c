// The entries of one name in a name index, for changes that hold the index's update
// lock themselves: the index's own insert, rename and removal, and a user change
// across USERS.DAT, USERS.IDX and ALIAS.IDX. They read the name's probe run, store
// an entry, and take entries out with the backward shift that keeps every other
// name found. Every write goes into an UndoLog, so that a change that fails midway
// can be taken back; a file shorter than the table is made full size before its
// first write. They work on the file itself, slot by slot, or on an IndexPlan, a
// copy of the whole table in memory whose writes are made in the file afterwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "datafiles/record_file.hpp"
#include "datafiles/undo_log.hpp"
#include "records/index_slot.hpp"

namespace korva {

class IndexPlan;

// Where the operations below read and write an index's slots: the file itself, each
// slot under its own lock, or a plan's copy of the table.
struct IndexSlots {
  IndexSlots(RecordFile<IndexSlot>& file) : file(&file) {}  // the file itself
  IndexSlots(IndexPlan& plan);
  RecordFile<IndexSlot>* file;
  IndexPlan* plan = nullptr;
};

// A change of an index made in memory first, for a caller that holds the index's
// update lock: a copy of the whole table, read once, that the operations below read
// and write through IndexSlots(plan), each write noted with what the slot held. Every
// probe is then a memory read, so that a change of thousands of users is checked
// whole before its first write, and the table is searched for entries that no walk
// along a probe run finds. `write` then makes the noted writes in the file, in their
// order, and the file holds what the copy holds.
class IndexPlan {
 public:
  explicit IndexPlan(RecordFile<IndexSlot>& file) : file_(file) {}
  IndexPlan(const IndexPlan&) = delete;
  IndexPlan& operator=(const IndexPlan&) = delete;

  // Reads every slot the file holds, a run of about a mebibyte at a time under one
  // shared lock of the run (slots beyond the end of a short file are empty); false
  // when a run could not be read. Notes nothing.
  bool load();

  RecordFile<IndexSlot>& file() const { return file_; }
  const IndexSlot& slot(std::int32_t s) const { return slots_[static_cast<std::size_t>(s - 1)]; }

  // Stores `slot` in the copy as slot s and notes the write.
  void put(std::int32_t s, const IndexSlot& slot);

  // Makes the noted writes in the file through the log, in their order, the file made
  // full size first; false at the first that fails.
  bool write(UndoLog& log) const;

 private:
  struct Write {
    std::int32_t slot;
    IndexSlot before, after;
  };
  RecordFile<IndexSlot>& file_;
  std::vector<IndexSlot> slots_;  // slot s at [s - 1]
  std::vector<Write> writes_;
};

struct IndexEntry {
  std::int32_t slot = 0;
  IndexSlot held{};  // the slot's bytes as they were read
};

// What a name's probe run holds, from its home slot to the first empty slot.
struct NameEntries {
  bool read = false;                // false: a slot of the run could not be read; nothing else counts
  std::vector<IndexEntry> entries;  // the slots that hold the name, in the run's order
  IndexEntry end;                   // the empty slot that ends the run; slot 0 when the table has none
};

NameEntries readEntries(IndexSlots index, std::string_view name);

// The slot of the first entry of the name on its run, the one lookups find (read from
// the file, the file's buffer then holds it); 0 when the run holds none, -1 when a slot
// could not be read.
std::int32_t firstEntry(IndexSlots index, std::string_view name);

// Stores the name with `number` in the empty slot that ends its run, without looking
// for the name first; the slot, or 0 when no slot is empty or a slot cannot be read
// or written.
std::int32_t insertEntry(IndexSlots index, std::string_view name, std::uint16_t number, UndoLog& log);

// Makes the name, spelled as given and holding `number`, the entry that its lookups
// find: the run's first entry of the name is rewritten in place (and not written at
// all when it holds both already); without one the name goes into the empty slot
// that ends the run. `found` is what readEntries gave. The slot, or 0 when nothing
// could be stored.
std::int32_t storeEntry(IndexSlots index, std::string_view name, std::uint16_t number, const NameEntries& found,
                        UndoLog& log);

// Takes out every entry of the name that holds `number`, along its run, but the one
// in slot `*keep` (0: none), which is followed as entries move back. False when an
// entry could not be taken out, or the entries behind it not all moved back (a slot
// that could not be read or written): what was written is in the log, and a moved
// entry may then be in two slots.
bool removeEntries(IndexSlots index, std::string_view name, std::uint16_t number, std::int32_t* keep,
                   UndoLog& log);

// Takes out of the plan every entry whose user number lies beyond `users`, the users
// of USERS.DAT: entries of no user, as an add that died before its record leaves
// them. Before an add hands out a number, no entry may hold it, or the dead add's
// names would find the new user.
void removeEntriesBeyond(IndexPlan& plan, std::int32_t users);

}  // namespace korva
