// MWORK\USERS.DAT: one record of 1024 bytes per user; the user's number is the record number.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

// Lays out a user's texts, security level, tally and flags at fixed byte offsets. The unused
// stretches are fields of their own, so that what follows them stays in place, and each carries
// its offset in its name: alias ends at 61 + 61 = 122, where unused122 begins. Assertions after
// the type check the layout at compile time.
struct UserRecord {
  TextField<61> name;
  TextField<61> alias;
  Bytes<16> unused122;
  TextField<41> address1;
  TextField<41> address2;
  TextField<31> city;
  TextField<31> state;
  TextField<31> country;
  TextField<11> zip;
  TextField<31> phone;
  Bytes<53> unused355;
  LeS16 securityLevel;
  Bytes<38> unused410;
  Le32 tally;
  Bytes<6> unused452;
  Bytes<10> userFlags;  // bits 0-9 carried as they are, 10-79 reserved
  // Brings the record to its full size: 468 + 556 = 1024.
  Bytes<556> reserved;
};

static_assert(sizeof(UserRecord) == 1024 && alignof(UserRecord) == 1);
static_assert(offsetof(UserRecord, alias) == 61);
static_assert(offsetof(UserRecord, address1) == 138);
static_assert(offsetof(UserRecord, address2) == 179);
static_assert(offsetof(UserRecord, city) == 220);
static_assert(offsetof(UserRecord, state) == 251);
static_assert(offsetof(UserRecord, country) == 282);
static_assert(offsetof(UserRecord, zip) == 313);
static_assert(offsetof(UserRecord, phone) == 324);
static_assert(offsetof(UserRecord, securityLevel) == 408);
static_assert(offsetof(UserRecord, tally) == 448);
static_assert(offsetof(UserRecord, userFlags) == 458);
static_assert(offsetof(UserRecord, reserved) == 468);

}  // namespace korva
