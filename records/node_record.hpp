// NODE.DAT: a node's modem commands, node number and per-node values, one record of 4096 bytes.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

// Mirrors the stored bytes directly: each member has alignment 1, so no padding separates them,
// and integers are read and written through get and set.
struct NodeRecord {
  TextField<81> initCommand;
  TextField<5> arqText;
  TextField<16> resetCommand;
  TextField<16> answerCommand;
  TextField<16> hangUpCommand;
  TextField<16> offHookCommand;
  TextField<9> dateText;
  Le16 nodeNumber;
  // The number in such a name is the field's byte offset: nodeNumber takes 159 and 160, so this
  // word starts at 161.
  Le16 word161;
  Le16 word163;
  Le16 word165;
  Le16 word167;
  Le16 word169;
  Le16 word171;
  Le16 word173;
  Le32 long175;
  Bytes<10> nodeFlags;  // bits 0-10 defined, 11-79 reserved
  // Pads the record to its fixed size, 189 + 3907 = 4096; a field carved out of it must shorten it
  // by the same number of bytes.
  Bytes<3907> reserved;
};

static_assert(sizeof(NodeRecord) == 4096 && alignof(NodeRecord) == 1);
static_assert(offsetof(NodeRecord, arqText) == 81);
static_assert(offsetof(NodeRecord, resetCommand) == 86);
static_assert(offsetof(NodeRecord, answerCommand) == 102);
static_assert(offsetof(NodeRecord, hangUpCommand) == 118);
static_assert(offsetof(NodeRecord, offHookCommand) == 134);
static_assert(offsetof(NodeRecord, dateText) == 150);
static_assert(offsetof(NodeRecord, nodeNumber) == 159);
static_assert(offsetof(NodeRecord, word161) == 161);
static_assert(offsetof(NodeRecord, word173) == 173);
static_assert(offsetof(NodeRecord, long175) == 175);
static_assert(offsetof(NodeRecord, nodeFlags) == 179);
static_assert(offsetof(NodeRecord, reserved) == 189);

}  // namespace korva
