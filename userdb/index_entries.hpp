// The entries of one name in a name index, for changes that hold the index's update
// lock themselves: the index's own insert, rename and removal, and a user change
// across USERS.DAT, USERS.IDX and ALIAS.IDX. They read the name's probe run, store
// an entry, and take entries out with the backward shift that keeps every other
// name found. Every write goes into an UndoLog, so that a change that fails midway
// can be taken back; a file shorter than the table is made full size before its
// first write.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "datafiles/record_file.hpp"
#include "datafiles/undo_log.hpp"
#include "records/index_slot.hpp"

namespace korva {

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

NameEntries readEntries(RecordFile<IndexSlot>& file, std::string_view name);

// The slot of the first entry of the name on its run, the one lookups find (the
// buffer then holds it); 0 when the run holds none, -1 when a slot could not be read.
std::int32_t firstEntry(RecordFile<IndexSlot>& file, std::string_view name);

// Stores the name with `number` in the empty slot that ends its run, without looking
// for the name first; the slot, or 0 when no slot is empty or a slot cannot be read
// or written.
std::int32_t insertEntry(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number, UndoLog& log);

// Makes the name, spelled as given and holding `number`, the entry that its lookups
// find: the run's first entry of the name is rewritten in place (and not written at
// all when it holds both already); without one the name goes into the empty slot
// that ends the run. `found` is what readEntries gave. The slot, or 0 when nothing
// could be stored.
std::int32_t storeEntry(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number,
                        const NameEntries& found, UndoLog& log);

// Takes out every entry of the name that holds `number`, along its run, but the one
// in slot `*keep` (0: none), which is followed as entries move back. False when an
// entry could not be taken out, or the entries behind it not all moved back (a slot
// that could not be read or written): what was written is in the log, and a moved
// entry may then be in two slots.
bool removeEntries(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number, std::int32_t* keep,
                   UndoLog& log);

}  // namespace korva
