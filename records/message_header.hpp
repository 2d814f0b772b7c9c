// MWORK\M%04d.HDR: a conference's message headers, 1024 bytes each, in ascending
// order of their message number.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

struct MessageHeader {
  Bytes<303> unused0;
  LeS32 messageNumber;
  Bytes<8> unused307;
  Le32 matchValue;
  Bytes<705> unused319;
};

static_assert(sizeof(MessageHeader) == 1024 && alignof(MessageHeader) == 1);
static_assert(offsetof(MessageHeader, messageNumber) == 303);
static_assert(offsetof(MessageHeader, matchValue) == 315);

}  // namespace korva
