// USER.LST: one nine-line block per user, in the order of the sorted table.
#pragma once

#include <cstdio>

#include "records/user_record.hpp"
#include "tool/sort_table.hpp"

namespace korva {

// Writes the block of one user, with CR LF line ends. Write errors are not reported.
void writeUserBlock(std::FILE* out, unsigned long userNumber, const UserRecord& user);

// The listing pass: writes USER.LST in the current directory, reading each user of the
// table again from `usersFile`. A listing that cannot be opened, or a record that cannot
// be read, ends the program.
void writeReport(const SortTable& table);

}  // namespace korva
