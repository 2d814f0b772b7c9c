// MWORK\CONFADD.JNL: the counters of USERS.SPM laid out for more conferences, kept
// while an add of conferences copies them into place. A header, then the rows.
#pragma once

#include <cstddef>

#include "records/layout.hpp"

namespace korva {

struct ConfAddJournalHeader {
  Bytes<8> mark;      // "CONFADD1" once every row after the header is written; zero until then
  Le32 before;        // the conferences MCONF.DAT held before the add
  Le32 after;         // the conferences it holds after it
  Le32 rows;          // the users' rows that follow, of `after` 13-byte records each
  Bytes<12> reserved;
};

static_assert(sizeof(ConfAddJournalHeader) == 32 && alignof(ConfAddJournalHeader) == 1);
static_assert(offsetof(ConfAddJournalHeader, before) == 8);
static_assert(offsetof(ConfAddJournalHeader, after) == 12);
static_assert(offsetof(ConfAddJournalHeader, rows) == 16);

}  // namespace korva
