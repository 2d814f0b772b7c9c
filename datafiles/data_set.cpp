#include "datafiles/data_set.hpp"

#include <cstdlib>

#include "datafiles/fatal.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/read_or_zero.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

std::int16_t conferenceCount = 0;
std::int16_t fileAreaCount = 0;

namespace {
bool started = false;
bool streamsHandlerRegistered = false;

void closeDataSetAtExit() { closeDataSet(); }
void closeAllStreamsAtExit() { closeAllStreams(); }
}  // namespace

void startDataSet() {
  if (started) return;
  started = true;
  for (RecordFileBase* file : dataSetInstances) file->isOpen = 0;
  std::atexit(closeDataSetAtExit);
}

namespace {

// The steps of every opening of the data set, with the files' modes already set.
// Returns the first file that failed, as openDataSetFor says.
const RecordFileBase* openFiles(bool keepConferences) {
  startDataSet();
  detectShare();
  const RecordFileBase* failed = nullptr;
  const auto mustBeOpen = [&failed](const RecordFileBase& file) {
    if (file.isOpen != 1 && !failed) failed = &file;
  };

  openSysDat1(sysDat1File);
  mustBeOpen(sysDat1File);
  // A file without a whole record leaves the system record zero; a record that is
  // there but cannot be read (another node keeps it locked) is a failure.
  if (sysDat1File.isOpen == 1 && !readOrZero(sysDat1File, 1)) {
    if (sysDat1File.failureIsFatal) fatalHandler("Unable to read record 1 of %s\n", sysDat1File.path.c_str());
    if (!failed) failed = &sysDat1File;
  }
  sysDat1File.close();

  openMconfDat(confFile);
  mustBeOpen(confFile);
  conferenceCount = static_cast<std::int16_t>(confFile.count());
  if (!keepConferences) confFile.close();

  openFareaDat(fileAreaFile);
  mustBeOpen(fileAreaFile);
  fileAreaCount = static_cast<std::int16_t>(fileAreaFile.count());
  fileAreaFile.close();

  openUsersDat(usersFile);
  mustBeOpen(usersFile);
  openUsersSpm(usersSpmFile);
  mustBeOpen(usersSpmFile);
  openUsersSpf(usersSpfFile);
  mustBeOpen(usersSpfFile);
  openNameIndex(usersIndexFile, 0);
  mustBeOpen(usersIndexFile);
  openNameIndex(aliasIndexFile, 1);
  mustBeOpen(aliasIndexFile);

  if (!streamsHandlerRegistered) {
    streamsHandlerRegistered = true;
    std::atexit(closeAllStreamsAtExit);
  }
  return failed;
}

// The files that an exclusive opening holds alone: the user files, and MCONF.DAT, whose
// count lays USERS.SPM out.
bool isHeldAlone(const RecordFileBase* file) {
  return file == &usersFile || file == &usersSpmFile || file == &usersSpfFile || file == &usersIndexFile ||
         file == &aliasIndexFile || file == &confFile;
}

// The files that the opening of the data set opens itself.
bool isDataSetFile(const RecordFileBase* file) {
  return isHeldAlone(file) || file == &sysDat1File || file == &fileAreaFile;
}

}  // namespace

void openDataSet() {
  for (RecordFileBase* file : dataSetInstances) {
    file->openMode = OpenMode::update;
    file->failureIsFatal = true;
  }
  openFiles(false);
}

const RecordFileBase* openDataSetFor(DataSetAccess access) {
  for (RecordFileBase* file : dataSetInstances) {
    file->failureIsFatal = !isDataSetFile(file);
    switch (access) {
      case DataSetAccess::update: file->openMode = OpenMode::update; break;
      case DataSetAccess::reading: file->openMode = OpenMode::reading; break;
      case DataSetAccess::exclusive: file->openMode = isHeldAlone(file) ? OpenMode::exclusive : OpenMode::update; break;
    }
  }
  return openFiles(access == DataSetAccess::exclusive);
}

void closeAllStreams() { closeRegisteredStreams(); }

void closeDataSet() {
  for (int i = kInstanceCount; i-- > 0;) dataSetInstances[i]->close();
}

}  // namespace korva
