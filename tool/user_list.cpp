#include "tool/user_list.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "shareio/wait_notice.hpp"
#include "tool/failures.hpp"
#include "tool/report.hpp"
#include "tool/sort_table.hpp"
#include "tool/user_pass.hpp"
#include "tool/worker_pool.hpp"

namespace korva {

const char kKorvaDescription[] =
    "Reads every user record of MWORK\\USERS.DAT under the main node's directory,\n"
    "sorts the users by last and first name, and writes the listing USER.LST into\n"
    "the current directory (replacing one that is there).\n";

const char kKorvaExitStatus[] = "0 when USER.LST was written, 1 on any failure.\n";

namespace {

// A wait for another node of more than a few seconds is told on standard error, so
// that the listing's own messages and statuses stay as they are.
void tellWait(const char* notice) { std::fprintf(stderr, "%s\n", notice); }

}  // namespace

int runUserList(int argc, char** argv) {
  startDataSet();
  waitHandler = tellWait;
  if (argc < 2) exitUsage();
  const std::string argument = argv[1];
  if (argument == "--help" || argument == "-h") {
    std::printf("KORVA %s.\n\nUsage: %s\n\n%s\nExit status: %s", kKorvaPurpose, kKorvaSynopsis, kKorvaDescription,
                kKorvaExitStatus);
    return 0;
  }
  if (argument == "--version") {
    std::printf("korva %s\n", KORVA_VERSION);
    return 0;
  }

  mainNodePath = argument;
  if (mainNodePath.empty() || !isSeparator(mainNodePath.back())) mainNodePath += kNativeSeparator;
  if (!fileExists(pathOf(kSysDat1))) exitNoSysDat1(mainNodePath);

  // The program's three steps: the data set, the sorted table, the listing.
  openDataSet();
  openUsersDat(usersFile);  // afresh, as the listing's own open
  const std::unique_ptr<WorkerPool> pool = startPassThreads(usersFile.count());
  const SortTable table = buildSortTable(pool.get());
  writeReport(table, pool.get());
  return 0;
}

}  // namespace korva
