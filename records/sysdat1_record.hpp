// SYSDAT1.DAT: the system-wide configuration, one record of 4096 bytes.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

// Fixes the configuration record byte by byte. The pair of 81-byte command texts declared first is
// the element of a seven-entry array inside the record, and the assertions at the end stop the
// build if a field moves. A number in a field's name is the byte offset where that field starts.
struct ArchiverCommands {
  TextField<81> addCommand;
  TextField<81> extractCommand;
};
static_assert(sizeof(ArchiverCommands) == 162);

struct SysDat1Record {
  Bytes<81> area0;
  TextField<41> bbsName;
  TextField<61> sysopName;
  TextField<4> text183;
  TextField<16> text187;
  TextField<81> scanCommand;
  // Seven entries of 162 bytes take 1134, so the array runs from 284 up to dateText at 1418.
  ArchiverCommands archivers[7];
  TextField<9> dateText;
  Le16 nodeCount;
  Le16 word1429;
  Le16 word1431;
  Le16 word1433;
  Le16 word1435;
  Le16 word1437;
  Le16 word1439;
  Le16 word1441;
  Le16 word1443;
  Le16 word1445;
  Le16 word1447;
  Le16 word1449;
  Le16 word1451;
  Le16 word1453;
  Le16 word1455;
  Le32 long1457;
  Bytes<10> sysFlags;  // bits 0-18 defined, 19-79 reserved
  // Fills the record up: 1471 + 2625 = 4096. A field added in front must shorten it by its own
  // size.
  Bytes<2625> reserved;
};

// Alignment 1 rules out padding, which lets nodeCount sit at the odd offset 1427.
static_assert(sizeof(SysDat1Record) == 4096 && alignof(SysDat1Record) == 1);
static_assert(offsetof(SysDat1Record, bbsName) == 81);
static_assert(offsetof(SysDat1Record, sysopName) == 122);
static_assert(offsetof(SysDat1Record, text183) == 183);
static_assert(offsetof(SysDat1Record, text187) == 187);
static_assert(offsetof(SysDat1Record, scanCommand) == 203);
static_assert(offsetof(SysDat1Record, archivers) == 284);
static_assert(offsetof(SysDat1Record, dateText) == 1418);
static_assert(offsetof(SysDat1Record, nodeCount) == 1427);
static_assert(offsetof(SysDat1Record, word1429) == 1429);
static_assert(offsetof(SysDat1Record, word1437) == 1437);
static_assert(offsetof(SysDat1Record, word1455) == 1455);
static_assert(offsetof(SysDat1Record, long1457) == 1457);
static_assert(offsetof(SysDat1Record, sysFlags) == 1461);
static_assert(offsetof(SysDat1Record, reserved) == 1471);

}  // namespace korva
