// The users reduced to sort keys of last and first name, sorted byte-wise.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace korva {

class WorkerPool;

// One user's key: the last word of the name, one blank, the first word. The key
// field is wide enough for any name the 61-byte field can hold, so none is cut.
struct SortEntry {
  char key[64];
  std::uint32_t userNumber;
};

struct SortTable {
  std::unique_ptr<SortEntry[]> entries;
  std::int32_t count = 0;
};

// Fills `entry` for the name: "Smith John" for "John Q Smith", "Sysop " for "Sysop",
// " " for an empty name. Only the blank separates words.
void makeSortKey(std::string_view name, SortEntry& entry);

// Sorts by key, byte by byte as unsigned values, a prefix first.
void sortEntries(SortEntry* entries, std::int32_t count);

// The first pass: reads every record of the open `usersFile` into a table of keys and
// sorts it, on the pool's threads when there is one. A record that cannot be read, more
// records than record numbers reach, or no memory for the table, ends the program.
SortTable buildSortTable(WorkerPool* pool = nullptr);

}  // namespace korva
