#include "userdb/conf_tally.hpp"

#include <cstdint>
#include <cstring>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/update_lock.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_change.hpp"
#include "datafiles/read_or_zero.hpp"
#include "util/bits.hpp"

namespace korva {

namespace {

bool isConference(std::int16_t conference) { return conference >= 1 && conference <= conferenceCount; }

// The user's number as a record number, 0 when the name is in neither index. A stored
// 0 is no user either: its record number would lie past every user's records.
std::uint16_t userNumberOf(std::string_view name) {
  const auto u = static_cast<std::uint16_t>(findUserNumber(name));
  return u == 0xFFFF ? 0 : u;
}

// Reads, changes and writes back the user's USERS.SPM record for the conference,
// resetting the reserved flag bits, all under the file's update lock. False when the
// lock, the read or the write failed: the counter is as it was.
template <typename Change>
bool changeConfRecord(std::uint16_t user, std::int16_t conference, Change change) {
  UpdateLock lock(usersSpmFile);
  if (!lock.held()) return false;
  const std::int32_t r = confRecordNumber(user, conference);
  if (!readOrZero(usersSpmFile, r)) return false;
  ConfUserRecord& record = usersSpmFile.recordBuffer;
  record.confTally.set(change(record.confTally.get()));
  clearBits(&record.confFlags, 2, 1);
  return usersSpmFile.write(r);
}

// A 16-bit counter stops at its ends instead of wrapping round to the other one.
std::int16_t saturated(std::int32_t sum) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, INT16_MIN, INT16_MAX));
}

bool adjustRecord(std::uint16_t user, std::int16_t conference, std::int16_t delta) {
  return changeConfRecord(user, conference, [delta](std::int16_t tally) {
    const std::int32_t sum = std::int32_t{tally} + delta;
    return sum < 0 ? std::int16_t{0} : saturated(sum);  // below zero is clamped to 0
  });
}

}  // namespace

std::int32_t confRecordNumber(std::uint16_t user, std::int16_t conference) {
  const auto row = static_cast<std::uint16_t>(user - 1);
  return std::int32_t{row} * conferenceCount + conference;
}

bool incrementTallies(std::string_view firstName, std::string_view secondName, std::int16_t conference) {
  // Each name is looked up just before its half is counted.
  const bool first = incrementUserTallies(userNumberOf(firstName), 0, conference);
  return (!isConference(conference) || incrementUserTallies(0, userNumberOf(secondName), conference)) && first;
}

bool incrementUserTallies(std::uint16_t firstUser, std::uint16_t secondUser, std::int16_t conference) {
  bool counted = true;
  // The USERS.DAT half does not depend on the conference: it counts whatever it is.
  if (firstUser != 0) {
    UpdateLock lock(usersFile);
    if (!lock.held()) {
      counted = false;
    } else if (usersFile.read(firstUser)) {
      UserRecord& user = usersFile.recordBuffer;
      user.tally.set(user.tally.get() + 1);
      clearBits(user.userFlags, 10, 10);
      std::memset(user.reserved, 0, sizeof user.reserved);
      counted = usersFile.write(firstUser);
    } else {
      counted = usersFile.count() < firstUser;  // a user beyond USERS.DAT has no record to count in
    }
  }
  if (secondUser != 0 && isConference(conference))
    counted = changeConfRecord(secondUser, conference,
                               [](std::int16_t tally) { return saturated(std::int32_t{tally} + 1); }) &&
              counted;
  return counted;
}

bool adjustConfTally(std::string_view name, std::int16_t conference, std::int16_t delta) {
  return !isConference(conference) || adjustUserConfTally(userNumberOf(name), conference, delta);
}

bool adjustUserConfTally(std::uint16_t user, std::int16_t conference, std::int16_t delta) {
  return user == 0 || !isConference(conference) || adjustRecord(user, conference, delta);
}

std::int32_t adjustConfTallyForAll(std::int16_t conference, std::int16_t delta) {
  if (!isConference(conference)) return 0;
  const std::int32_t users = userCount();
  for (std::int32_t u = 1; u <= users; ++u)
    if (!adjustRecord(static_cast<std::uint16_t>(u), conference, delta)) return u;
  return 0;
}

}  // namespace korva
