// How every command names a user: by his number, or by his name or alias.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva::bbsdata {

// A user as an argument names him, checked before any file is opened.
struct UserArgument {
  std::string typed;   // as given, for messages
  std::uint16_t number = 0;  // digits only: a user number, 1 to 65535; else 0
  std::string name;    // otherwise the name or alias, in the code page
};

// An argument of digits only is a user number; any other a name or alias. Refused
// (status 2), naming `what`, when the number is outside 1 to 65535 or the name cannot
// be stored in a name field.
UserArgument userArgument(const std::string& typed, std::string_view what);

// The same, always a name or alias (users find 1984 looks up the name "1984").
UserArgument nameArgument(const std::string& typed, std::string_view what);

// The user the argument names, once the data set is open. A number must be a record of
// USERS.DAT; a name is looked up as findUserNumber looks it up, and the record the index
// gives must hold it (as its name when USERS.IDX gives it, as its alias when ALIAS.IDX
// does). Ends with status 1 when there is no such user, or when the index's entry is
// stale, naming the entry and `bbsdata index rebuild`, and with 3 when an index could
// not be read to tell.
std::uint16_t findUser(const UserArgument& user);

}  // namespace korva::bbsdata
