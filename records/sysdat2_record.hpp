// SYSDAT2.DAT: a node's own configuration, one record of 256 bytes.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

struct SysDat2Record {
  TextField<81> directoryPath;  // the node's directory followed by one backslash
  Bytes<175> reserved;
};

static_assert(sizeof(SysDat2Record) == 256 && alignof(SysDat2Record) == 1);
static_assert(offsetof(SysDat2Record, reserved) == 81);

}  // namespace korva
