// USER.LST: one nine-line block per user, in the order of the sorted table.
#pragma once

#include "tool/sort_table.hpp"

namespace korva {

class WorkerPool;

// The listing pass: USER.LST in the current directory, replaced whole or not at all,
// its blocks written strictly in table order, each user of the table read again from
// `usersFile` (on the pool's threads when there is one). The listing is written to a
// new file beside it (see `Replacement`) and put in place once every byte has reached
// the disk; on any failure the new file is given up and the old USER.LST stays as it
// was. A USER.LST with other hard links, or one that no rename can reach, gets the
// finished listing written over its own bytes; a device or a FIFO is written into. An
// existing USER.LST that cannot be written (read-only, a directory), or a directory
// that takes no new file, ends the program with "Can't open USER.LST for writing!"
// before anything is read; a record that cannot be read ends it as `exitUnreadable`
// does, and a write that fails with "Unable to write USER.LST", all with status 1.
void writeReport(const SortTable& table, WorkerPool* pool = nullptr);

}  // namespace korva
