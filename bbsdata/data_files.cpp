#include "bbsdata/data_files.hpp"

#include <cstdio>
#include <cstring>

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "datafiles/update_lock.hpp"
#include "messages/whos_on_ring.hpp"
#include "platform/directories.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// Creates the file empty on `file` when it is missing; an existing file is not touched.
template <typename Record, typename Opener>
void createEmpty(RecordFile<Record>& file, const char* relative, Opener opener) {
  const std::string path = buildPath(mainNodePath, relative);
  if (fileExists(path)) return;
  file.openMode = OpenMode::update;  // the open that creates it
  openOrFail(file, opener);
  file.close();
  made(path);
}

// A new index holds 65521 empty slots: writing the last one makes the whole table.
void createIndex(RecordFile<IndexSlot>& file, int which, const char* relative) {
  const std::string path = buildPath(mainNodePath, relative);
  if (fileExists(path)) return;
  file.openMode = OpenMode::update;
  openOrFail(file, [which](RecordFile<IndexSlot>& index) { openNameIndex(index, which); });
  {
    const UpdateLock lock(file);
    mustHold(lock, file);
    if (file.count() == 0) {  // nobody filled it since the test above
      std::memset(&file.recordBuffer, 0, sizeof file.recordBuffer);
      writeOrFail(file, kIndexSlots);
    }
  }
  file.close();
  made(path);
}

}  // namespace

void made(const std::string& path) { std::printf("created %s\n", shownPath(path).c_str()); }

void makeDirectoryOrFail(const std::string& path) {
  if (isDirectory(path)) return;
  if (!makeDirectory(path)) fail(kDataFailure, "unable to make the directory " + shownPath(path));
  made(path);
}

void makeMissingDataFiles() {
  makeDirectoryOrFail(buildPath(mainNodePath, "MWORK"));
  createEmpty(confFile, kDataFiles[0].relative, openMconfDat);
  createEmpty(networkFile, kDataFiles[1].relative, openNetworkDat);
  createEmpty(fileAreaFile, kDataFiles[2].relative, openFareaDat);
  createEmpty(usersFile, kDataFiles[3].relative, openUsersDat);
  createEmpty(usersSpmFile, kDataFiles[4].relative, openUsersSpm);
  createEmpty(usersSpfFile, kDataFiles[5].relative, openUsersSpf);
  createEmpty(whosOnFile, kDataFiles[6].relative, openWhosOn);
  createIndex(usersIndexFile, 0, kDataFiles[7].relative);
  createIndex(aliasIndexFile, 1, kDataFiles[8].relative);
}

}  // namespace korva::bbsdata
