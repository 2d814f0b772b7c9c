#include "tool/sort_table.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "datafiles/instances.hpp"
#include "tool/failures.hpp"
#include "tool/user_pass.hpp"

namespace korva {

void makeSortKey(std::string_view name, SortEntry& entry) {
  std::string_view first, last;
  std::size_t pos = 0;
  while (pos < name.size()) {
    while (pos < name.size() && name[pos] == ' ') ++pos;
    if (pos == name.size()) break;
    const std::size_t end = std::min(name.find(' ', pos), name.size());
    const std::string_view word = name.substr(pos, end - pos);
    if (first.empty())
      first = word;
    else
      last = word;
    pos = end;
  }
  if (last.empty()) std::swap(first, last);

  char* out = std::copy(last.begin(), last.end(), entry.key);
  *out++ = ' ';
  out = std::copy(first.begin(), first.end(), out);
  *out = '\0';
}

void sortEntries(SortEntry* entries, std::int32_t count) {
  // strcmp compares as unsigned bytes, and a key that is a prefix of another sorts first.
  std::sort(entries, entries + count,
            [](const SortEntry& a, const SortEntry& b) { return std::strcmp(a.key, b.key) < 0; });
}

SortTable buildSortTable(WorkerPool* pool) {
  const std::int64_t records = usersFile.count();
  // Never wrapped: the records past the last number could not be read.
  if (records > usersFile.maxRecords()) exitTooManyRecords(records);
  SortTable table;
  table.count = static_cast<std::int32_t>(records);
  table.entries.reset(new (std::nothrow) SortEntry[table.count > 0 ? table.count : 1]);
  if (!table.entries) exitOutOfMemory();
  // Shares by user number: entry i belongs to user i + 1.
  UserPass pass;
  pass.end = table.count;
  pass.recordOf = [](std::int32_t at) { return at + 1; };
  pass.use = [&table](int, std::int32_t at, const UserRecord& user) {
    SortEntry& entry = table.entries[at];
    makeSortKey(user.name.view(), entry);
    entry.userNumber = static_cast<std::uint32_t>(at + 1);
  };
  if (pool) startPass(*pool, pass);
  finishPass(pool, pass);
  sortEntries(table.entries.get(), table.count);
  return table;
}

}  // namespace korva
