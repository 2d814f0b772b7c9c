#include "datafiles/data_set.hpp"

#include <cstdlib>

#include "datafiles/fatal.hpp"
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

void openDataSet() {
  startDataSet();
  detectShare();

  openSysDat1(sysDat1File);
  // A file without a whole record leaves the system record zero; a record that is
  // there but cannot be read (another node keeps it locked) is a failure.
  if (sysDat1File.isOpen == 1 && !readOrZero(sysDat1File, 1))
    fatalHandler("Unable to read record 1 of %s\n", sysDat1File.path.c_str());
  sysDat1File.close();

  openMconfDat(confFile);
  conferenceCount = static_cast<std::int16_t>(confFile.count());
  confFile.close();

  openFareaDat(fileAreaFile);
  fileAreaCount = static_cast<std::int16_t>(fileAreaFile.count());
  fileAreaFile.close();

  openUsersDat(usersFile);
  openUsersSpm(usersSpmFile);
  openUsersSpf(usersSpfFile);
  openNameIndex(usersIndexFile, 0);
  openNameIndex(aliasIndexFile, 1);

  if (!streamsHandlerRegistered) {
    streamsHandlerRegistered = true;
    std::atexit(closeAllStreamsAtExit);
  }
}

void closeAllStreams() { closeRegisteredStreams(); }

void closeDataSet() {
  for (int i = kInstanceCount; i-- > 0;) dataSetInstances[i]->close();
}

}  // namespace korva
