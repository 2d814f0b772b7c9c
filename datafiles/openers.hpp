// The openers of the shared data files: each opens its file, at the path the table
// of data files gives, on the record file it is given.
#pragma once

#include <string_view>

#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"

namespace korva {

// Opens `file` on the data file, as every data file is opened.
template <typename Record>
void openDataFile(RecordFile<Record>& file, const DataFileOf<Record>& which) {
  file.open(pathOf(which));
}

void openSysDat1(RecordFile<SysDat1Record>& file);
void openUsersDat(RecordFile<UserRecord>& file);
// `which` 0 opens MWORK\USERS.IDX, 1 MWORK\ALIAS.IDX; any other value opens nothing.
void openNameIndex(RecordFile<IndexSlot>& file, int which);
void openUsersSpm(RecordFile<ConfUserRecord>& file);
void openUsersSpf(RecordFile<SpfRecord>& file);
void openMconfDat(RecordFile<ConfRecord>& file);
void openNetworkDat(RecordFile<NetworkRecord>& file);
void openFareaDat(RecordFile<FileAreaRecord>& file);
void openDoorsTmp(RecordFile<DoorRecord>& file);
// `name` in NWORK, under nodePath.
void openNworkFile(RecordFile<NodeWorkRecord>& file, std::string_view name);

}  // namespace korva
