// Records whose fields no operation of the system interprets; only their size is fixed.
#pragma once

#include <cstdint>

#include "records/layout.hpp"

namespace korva {

struct ConfRecord { Bytes<1024> bytes; };      // MWORK\MCONF.DAT, one per conference
struct NetworkRecord { Bytes<256> bytes; };    // MWORK\NETWORK.DAT
struct FileAreaRecord { Bytes<4096> bytes; };  // MWORK\FAREA.DAT, one per file area
struct DoorRecord { Bytes<42> bytes; };        // NWORK\DOORS.TMP
struct NodeWorkRecord { Bytes<256> bytes; };   // NWORK\ work files
struct SpfRecord { std::uint8_t value; };      // MWORK\USERS.SPF, one byte per user

static_assert(sizeof(ConfRecord) == 1024 && sizeof(NetworkRecord) == 256 &&
              sizeof(FileAreaRecord) == 4096 && sizeof(DoorRecord) == 42 &&
              sizeof(NodeWorkRecord) == 256 && sizeof(SpfRecord) == 1);

}  // namespace korva
