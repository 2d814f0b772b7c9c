// The openers of the shared data files: each joins its base directory and its
// relative name and opens the result on the record file it is given.
#pragma once

#include <string_view>

#include "datafiles/instances.hpp"

namespace korva {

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
// NWORK\ followed by `name`, under nodePath.
void openNworkFile(RecordFile<NodeWorkRecord>& file, std::string_view name);

}  // namespace korva
