// MWORK\WHOSON.DAT: 4096-byte records, each carrying a ring of 1024 bytes that
// programs pass characters through.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

struct WhosOnRecord {
  Bytes<61> unused0;
  Bytes<1024> ring;
  Bytes<4> unused1085;
  Le16 ringHead;  // where the next byte is put
  Le16 ringTail;  // where the next byte is taken
  Bytes<3003> reserved;
};

static_assert(sizeof(WhosOnRecord) == 4096 && alignof(WhosOnRecord) == 1);
static_assert(offsetof(WhosOnRecord, ring) == 61);
static_assert(offsetof(WhosOnRecord, ringHead) == 1089);
static_assert(offsetof(WhosOnRecord, ringTail) == 1091);
static_assert(offsetof(WhosOnRecord, reserved) == 1093);

}  // namespace korva
