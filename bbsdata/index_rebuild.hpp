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
// that an earlier user holds is left out and noted. Runs under the index's update
// lock, in three passes of slot writes, so that a lookup beside it finds every name
// that it found before and that stays: first the new entries that go to empty slots,
// then the slots that change (a spare copy of a name still wanted goes to the first
// empty slot after it before it is overwritten), last the slots that become empty.
// The file ends 65521 slots long. Ends with status 3 when a slot cannot be moved.
RebuildResult rebuildIndex(RecordFile<IndexSlot>& index, bool aliases);

}  // namespace korva::bbsdata
