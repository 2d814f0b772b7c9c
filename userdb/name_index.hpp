// MWORK\USERS.IDX and MWORK\ALIAS.IDX: hash tables of names (or aliases) to user
// numbers, with linear probing over 65521 slots and case-insensitive names.
//
// Names are taken up to their first NUL. A change (insert, rename, removal) runs
// under the file's update lock, so that two nodes never pick the same empty slot; a
// lookup takes only the lock of each slot it reads, and the update lock only to
// confirm a miss. The first write into a file shorter than the table (65521 slots,
// 4,258,865 bytes) makes it full size.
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

// What a lookup can tell: the name is there, it is not, or a slot of its run could
// not be read (another node kept its lock for the whole wait) and it cannot say.
enum class Found { yes, no, unknown };

struct NameLookup {
  Found found = Found::no;
  std::int32_t slot = 0;  // the slot that holds the name, when found
};

// Where the name is in the index. After a hit the file's buffer holds that slot.
// A slot beyond the end of the file reads as empty; a full table ends after one round.
// A miss is certain: it is confirmed by a second lookup under the update lock, since
// a change running beside the first can move an entry past it; `unknown` when that
// lock stays taken for its whole bound, or a slot cannot be read. Not for a caller
// that holds the index's update lock itself (the lock is not re-entrant).
NameLookup lookUpName(RecordFile<IndexSlot>& file, std::string_view name);

// The slot that holds the name, or 0: lookUpName's slot, 0 also when it cannot tell.
std::int32_t indexLookup(RecordFile<IndexSlot>& file, std::string_view name);

// Stores the name with `number` in the first empty slot of its probe run and returns
// that slot. It does not look for the name first: a second entry goes further along
// the run. 0, and nothing stored, for the empty name, a name longer than 60
// characters, a full table, or a slot that cannot be read or written.
std::int32_t indexInsert(RecordFile<IndexSlot>& file, std::string_view name, std::uint16_t number);

// Moves the entry of `oldName` to `newName` with the same user number and returns
// the new entry's slot. The new entry is stored first, and then every entry of the
// old name that holds the same number is taken out (an extra one, as the death of a
// process can leave, goes too), so that at every moment, also after the death of the
// process, the user is found under at least one of the names. 0 when the old name is
// not in the index, or the new name is empty, longer than 60 characters, another
// user's, or has no empty slot: nothing is written then, and a file shorter than the
// table stays as it is. 0 also when a slot cannot be read or written: what was written
// is taken back, and should that fail too, the user is found under one of the names.
// A new name that differs only in case is a rename: the stored spelling changes. A
// new name that the same user has already keeps that entry; the old ones go.
std::int32_t indexRename(RecordFile<IndexSlot>& file, std::string_view oldName, std::string_view newName);

// Takes the name out of the index: every entry of it that holds the user number of
// the entry lookups find, moving back the entries behind each on its probe run so
// that every other name is still found. The slot lookups found it in, or 0 when the
// name is not in the index (nothing changes then) or it could not be taken out
// entirely: what was written is then taken back, and should that fail too, every
// other name is still found.
std::int32_t indexRemove(RecordFile<IndexSlot>& file, std::string_view name);

// 65535 is never a user: findUserNumber gives -1 for it, the same as for a name that
// is not there, so that no user is ever handed that number.
inline constexpr std::uint16_t kNotAUser = 65535;

struct UserLookup {
  Found found = Found::no;
  std::uint16_t number = 0;               // the user's number, when found (never kNotAUser)
  const RecordFileBase* index = nullptr;  // the index that found the name, or could not be read
};

// The user of a name in USERS.IDX, else of an alias in ALIAS.IDX, as findUserNumber
// finds him, but telling a name that is not there from one that could not be looked up.
UserLookup lookUpUser(std::string_view name);

// The user number of the name in USERS.IDX, else of the alias in ALIAS.IDX, else -1.
// A stored 65535 reads as -1, the same as a name that is not there, and so does a
// name that could not be looked up.
std::int16_t findUserNumber(std::string_view name);

}  // namespace korva
