#include "datafiles/data_set.hpp"

#include <cstdlib>
#include <cstring>

#include "datafiles/openers.hpp"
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
  std::memset(&sysDat1File.recordBuffer, 0, sizeof sysDat1File.recordBuffer);
  sysDat1File.read(1);  // a file without a whole record leaves the system record zero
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
