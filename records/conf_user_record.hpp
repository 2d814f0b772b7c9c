// MWORK\USERS.SPM: one 13-byte record per user and conference, row by row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/layout.hpp"

namespace korva {

struct ConfUserRecord {
  Bytes<8> unused0;
  LeS16 confTally;
  Bytes<2> unused10;
  std::uint8_t confFlags;  // bits 0-1 carried as they are, 2-7 reserved
};

static_assert(sizeof(ConfUserRecord) == 13 && alignof(ConfUserRecord) == 1);
static_assert(offsetof(ConfUserRecord, confTally) == 8);
static_assert(offsetof(ConfUserRecord, confFlags) == 12);

}  // namespace korva
