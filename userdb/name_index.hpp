// MWORK\USERS.IDX and MWORK\ALIAS.IDX: hash tables of names (or aliases) to user
// numbers, with linear probing over 65521 slots and case-insensitive names.
//
// Names are taken up to their first NUL. A change (insert, rename) runs under the
// file's update lock, so that two nodes never pick the same empty slot; a lookup
// takes only the lock of each slot it reads, and the update lock only to confirm a
// miss. The first change of a file shorter than the table (65521 slots, 4,258,865
// bytes) makes it full size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datafiles/record_file.hpp"
#include "records/index_slot.hpp"

namespace korva {

inline constexpr std::int32_t kIndexSlots = 65521;
inline constexpr std::size_t kMaxNameLength = 60;  // what a slot's name field holds

// The hash of the upper-cased name: h = (h * 256 + v) mod 65521 over its bytes, with
// a truncating remainder and the byte 0xFF counted as -1, so it can be negative.
std::int32_t nameHash(std::string_view name);

// Same length and the same bytes once a to z are folded to A to Z.
bool namesEqual(std::string_view a, std::string_view b);

// Where the name's probe run starts, 1 to 65521: nameHash + 1, and for a negative
// hash h (a name with a 0xFF byte) h + 65521 + 1, the hash taken modulo 65521.
std::int32_t homeSlot(std::string_view name);

// The slot that holds the name, or 0. After a hit the file's buffer holds that slot.
// A slot beyond the end of the file reads as empty; a full table ends after one round.
// A miss is certain: it is confirmed by a second lookup under the update lock, since
// a change running beside the first can move an entry past it. 0 also when that
// lock stays taken for its whole bound. Not for a caller that holds the index's
// update lock itself (the lock is not re-entrant).
std::int32_t indexLookup(RecordFile<IndexSlot>& file, std::string_view name);

// Stores the name with `number` in the first empty slot of its probe run and returns
// that slot. It does not look for the name first: a second entry goes further along
// the run. 0, and nothing stored, for the empty name, a name longer than 60
// characters, a full table, or a slot that cannot be read or written.
std::int32_t indexInsert(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number);

// Moves the entry of `oldName` to `newName` with the same user number and returns
// the new entry's slot. The new entry is stored first and the old one taken out
// after it, so that at every moment, also after a failure or the death of the
// process between the two steps, the user is found under at least one of the names.
// 0, and no change, when the old name is not in the index, the new name is empty,
// longer than 60 characters or another user's, or a slot cannot be read or written.
// A new name that differs only in case is a rename: the stored spelling changes. A
// new name that the same user has already leaves that entry and takes the old one
// out. Should the old entry and then the new one both fail to come out, the user is
// found under both names and the new slot is returned.
std::int32_t indexRename(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName);

// Takes the name's entry out of the index, moving back the entries behind it on its
// probe run so that every other name is still found. The slot it was in, or 0 when
// the name is not in the index (nothing changes then) or the entry could not be removed.
std::int32_t indexRemove(RecordFile<IndexSlot>& file, std::string_view name);

// The user number of the name in USERS.IDX, else of the alias in ALIAS.IDX, else -1.
// A stored 65535 reads as -1, the same as a name that is not there.
std::int16_t findUserNumber(std::string_view name);

}  // namespace korva
