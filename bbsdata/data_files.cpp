#include "bbsdata/data_files.hpp"

#include <cstdio>
#include <cstring>

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "datafiles/update_lock.hpp"
#include "platform/directories.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// Opens `file` on the data file, ending as openOrFail says when it cannot.
template <typename Record>
void openForMaking(RecordFile<Record>& file, const DataFileOf<Record>& which) {
  file.openMode = OpenMode::update;  // the open that creates it
  openOrFail(file, [&which](RecordFile<Record>& opened) { openDataFile(opened, which); });
}

// Creates the file empty on `file` when it is missing; an existing file is not touched.
template <typename Record>
void createEmpty(RecordFile<Record>& file, const DataFileOf<Record>& which) {
  const std::string path = pathOf(which);
  if (fileExists(path)) return;
  openForMaking(file, which);
  file.close();
  made(path);
}

// A new index holds 65521 empty slots: writing the last one makes the whole table.
void createIndex(RecordFile<IndexSlot>& file, const DataFileOf<IndexSlot>& which) {
  const std::string path = pathOf(which);
  if (fileExists(path)) return;
  openForMaking(file, which);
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
  OpenError why = OpenError::none;
  if (!makeDirectory(path, &why)) fail(kDataFailure, "unable to make the directory " + shownPath(path) + reasonOf(why));
  made(path);
}

void makeMissingDataFiles() {
  makeDirectoryOrFail(folderPath(Folder::mwork));
  // Each on its instance, in kMworkFiles' order.
  createEmpty(confFile, kMconfDat);
  createEmpty(networkFile, kNetworkDat);
  createEmpty(fileAreaFile, kFareaDat);
  createEmpty(usersFile, kUsersDat);
  createEmpty(usersSpmFile, kUsersSpm);
  createEmpty(usersSpfFile, kUsersSpf);
  createEmpty(whosOnFile, kWhosOnDat);
  createIndex(usersIndexFile, kUsersIdx);
  createIndex(aliasIndexFile, kAliasIdx);
}

}  // namespace korva::bbsdata
