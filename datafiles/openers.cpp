/*
 * Ties record files to their entries in the table of data files; the record type is part of both,
 * so a mismatched pair does not compile. An instance that was open is closed first.
 */
#include "datafiles/openers.hpp"

namespace korva {

void openSysDat1(RecordFile<SysDat1Record>& file) { openDataFile(file, kSysDat1); }

void openUsersDat(RecordFile<UserRecord>& file) { openDataFile(file, kUsersDat); }

// Both indexes have the same record type, so only the number tells them apart. With any other
// value an instance that was open stays on its former file.
void openNameIndex(RecordFile<IndexSlot>& file, int which) {
  if (which == 0) openDataFile(file, kUsersIdx);
  if (which == 1) openDataFile(file, kAliasIdx);
}

void openUsersSpm(RecordFile<ConfUserRecord>& file) { openDataFile(file, kUsersSpm); }

void openUsersSpf(RecordFile<SpfRecord>& file) { openDataFile(file, kUsersSpf); }

void openMconfDat(RecordFile<ConfRecord>& file) { openDataFile(file, kMconfDat); }

void openNetworkDat(RecordFile<NetworkRecord>& file) { openDataFile(file, kNetworkDat); }

void openFareaDat(RecordFile<FileAreaRecord>& file) { openDataFile(file, kFareaDat); }

void openDoorsTmp(RecordFile<DoorRecord>& file) { openDataFile(file, kDoorsTmp); }

void openNworkFile(RecordFile<NodeWorkRecord>& file, std::string_view name) { file.open(pathIn(Folder::nwork, name)); }

}  // namespace korva
