#include "bbsdata/user_argument.hpp"

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/update_lock.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_change.hpp"

namespace korva::bbsdata {

namespace {

bool isAlias(const UserLookup& found) { return found.index == &aliasIndexFile; }

// True when the record of the user found holds the name where his index says.
bool recordHolds(const UserLookup& found, const std::string& name) {
  if (found.number > userCount()) return false;
  readOrFail(usersFile, found.number);
  const UserRecord& record = usersFile.recordBuffer;
  return namesEqual(isAlias(found) ? record.alias.view() : record.name.view(), name);
}

[[noreturn]] void failStale(const UserLookup& found, const std::string& typed) {
  const std::string entry = "\"" + typed + "\" is in " + shownPath(*found.index) + " for user " +
                            std::to_string(found.number);
  const std::string rebuild = std::string(" (bbsdata index rebuild ") + (isAlias(found) ? "alias" : "users");
  if (found.number > userCount())
    fail(kNotFound, entry + ", whom USERS.DAT does not hold (" + std::to_string(userCount()) +
                        " users): a stale entry" + rebuild + " takes it out)");
  const UserRecord& record = usersFile.recordBuffer;
  fail(kNotFound, entry + ", whose " + (isAlias(found) ? "alias" : "name") + " is \"" +
                      shown(isAlias(found) ? record.alias.view() : record.name.view()) + "\": a stale entry" + rebuild +
                      " mends it)");
}

}  // namespace

UserArgument nameArgument(const std::string& typed, std::string_view what) {
  return {typed, 0, codePageText(typed, what, sizeof(UserRecord::name))};
}

UserArgument userArgument(const std::string& typed, std::string_view what) {
  if (typed.empty() || typed.find_first_not_of("0123456789") != std::string::npos) return nameArgument(typed, what);
  return {typed, static_cast<std::uint16_t>(parseNumber(typed, what, 1, kLastUserRecord)), ""};
}

std::uint16_t findUser(const UserArgument& user) {
  if (user.number != 0) {
    if (user.number > userCount()) fail(kNotFound, "no user " + user.typed);
    return user.number;
  }
  UserLookup found = lookUpUser(user.name);
  if (found.found == Found::yes && !recordHolds(found, user.name)) {
    // A change beside this one writes the new entries before the record and takes the
    // old ones out after it: looked up again while no change runs, the entry and the
    // record agree unless the entry is stale.
    const UpdateLock lock(usersFile);
    mustHold(lock, usersFile);
    found = lookUpUser(user.name);
    if (found.found == Found::yes && !recordHolds(found, user.name)) failStale(found, user.typed);
  }
  if (found.found == Found::unknown)
    fail(kDataFailure, "unable to tell whether " + user.typed + " is a user: a slot of " + shownPath(*found.index) +
                           " could not be read");
  if (found.found == Found::no) fail(kNotFound, "no user " + user.typed);
  return found.number;
}

}  // namespace korva::bbsdata
