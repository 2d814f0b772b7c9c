// USER.LST: one nine-line block per user, in the order of the sorted table.
#pragma once

#include <cstdio>

#include "records/user_record.hpp"

namespace korva {

// Writes the block of one user, with CR LF line ends. Write errors are not reported.
void writeUserBlock(std::FILE* out, unsigned long userNumber, const UserRecord& user);

}  // namespace korva
