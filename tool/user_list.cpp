#include "tool/user_list.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "tool/report.hpp"
#include "tool/sort_table.hpp"

namespace korva {

namespace {

const char kHelp[] =
    "KORVA lists the users of a BBS.\n"
    "\n"
    "Usage: korva PathToMainNode\n"
    "\n"
    "Reads every user record of MWORK\\USERS.DAT under the main node's directory,\n"
    "sorts the users by last and first name, and writes the listing USER.LST into\n"
    "the current directory (replacing one that is there).\n"
    "\n"
    "Exit status: 0 when USER.LST was written, 1 on any failure.\n";

SortTable buildSortTable() {
  const std::int64_t records = usersFile.count();
  if (records > usersFile.maxRecords()) {
    // Never wrapped: the records past the last number could not be read.
    std::printf("%s holds %lld records, more than the %lld that record numbers reach\n", usersFile.path.c_str(),
                static_cast<long long>(records), static_cast<long long>(usersFile.maxRecords()));
    std::exit(1);
  }
  SortTable table;
  table.count = static_cast<std::int32_t>(records);
  table.entries.reset(new (std::nothrow) SortEntry[table.count > 0 ? table.count : 1]);
  if (!table.entries) {
    std::printf("Insufficient memory to hold all users\n");
    std::exit(1);
  }
  for (std::int32_t u = 1; u <= table.count; ++u) {
    if (!usersFile.read(u)) unreadableRecord(u);
    SortEntry& entry = table.entries[u - 1];
    makeSortKey(usersFile.recordBuffer.name.view(), entry);
    entry.userNumber = static_cast<std::uint32_t>(u);
  }
  sortEntries(table.entries.get(), table.count);
  return table;
}

}  // namespace

int runUserList(int argc, char** argv) {
  startDataSet();
  if (argc < 2) {
    std::printf("Proper usage is KORVA PathToMainNode\n");
    std::exit(1);
  }
  const std::string argument = argv[1];
  if (argument == "--help" || argument == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argument == "--version") {
    std::printf("korva %s\n", KORVA_VERSION);
    return 0;
  }

  mainNodePath = argument;
  if (mainNodePath.empty() || !isSeparator(mainNodePath.back())) mainNodePath += kNativeSeparator;
  if (!fileExists(mainNodePath + "SYSDAT1.DAT")) {
    std::printf("SYSDAT1.DAT does not exist in the %s directory\n", mainNodePath.c_str());
    std::exit(1);
  }

  openDataSet();
  openUsersDat(usersFile);  // afresh, as the listing's own open
  const SortTable table = buildSortTable();
  writeReport(table);
  return 0;
}

}  // namespace korva
