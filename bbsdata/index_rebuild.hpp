// Rebuilding a name index from USERS.DAT, in place, while nodes keep it open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafiles/record_file.hpp"
#include "records/index_slot.hpp"

namespace korva::bbsdata {

struct RebuildResult {
  std::int32_t names = 0;         // names entered
  std::int32_t slotsWritten = 0;  // slot writes made, spare copies included
  std::vector<std::string> notes; // names left out, one line each
};

// Rewrites `index` (USERS.IDX when `aliases` is false, ALIAS.IDX when true) so that it
// holds exactly the non-empty names (or aliases) of USERS.DAT's users, each in the
// first empty slot of its probe run as inserts in user order would place it; a name
// that an earlier user holds, one longer than 60 characters, and those that find the
// table full are left out and noted. Runs under the update locks of USERS.DAT,
// USERS.IDX and ALIAS.IDX, taken in that order and held throughout, so that no user
// change runs between the reading of the names and the last write; its slot writes
// come in three passes, so that a lookup beside it finds every name that it found
// before and that stays: first the new entries that go to empty slots,
// then the slots that change (a spare copy of a name still wanted goes to the first
// empty slot after it before it is overwritten), last the slots that become empty.
// The file ends 65521 slots long. Ends with status 3 when a slot cannot be moved.
RebuildResult rebuildIndex(RecordFile<IndexSlot>& index, bool aliases);

// Prints what a rebuild did: each name left out, then "PATH rebuilt: ..." counting them.
void printRebuild(const RebuildResult& result, const RecordFileBase& index, bool aliases);

}  // namespace korva::bbsdata
