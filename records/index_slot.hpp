// MWORK\USERS.IDX and MWORK\ALIAS.IDX: hash tables of 65-byte slots.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

struct IndexSlot {
  TextField<61> name;  // a slot whose first byte is 0 is empty
  Le16 userNumber;
  Le16 reserved;
};

static_assert(sizeof(IndexSlot) == 65 && alignof(IndexSlot) == 1);
static_assert(offsetof(IndexSlot, userNumber) == 61);
static_assert(offsetof(IndexSlot, reserved) == 63);

}  // namespace korva
