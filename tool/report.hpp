// USER.LST: one nine-line block per user, in the order of the sorted table.
#pragma once

#include "tool/sort_table.hpp"

namespace korva {

class WorkerPool;

// The listing pass: writes USER.LST in the current directory, reading each user of the
// table again from `usersFile`, on the pool's threads when there is one, and writing
// the blocks strictly in table order. A listing that cannot be opened, or a record
// that cannot be read, ends the program.
void writeReport(const SortTable& table, WorkerPool* pool = nullptr);

}  // namespace korva
