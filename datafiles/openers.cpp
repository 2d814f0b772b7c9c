#include "datafiles/openers.hpp"

#include <string>

#include "datafiles/paths.hpp"

namespace korva {

void openSysDat1(RecordFile<SysDat1Record>& file) { file.open(buildPath(mainNodePath, "SYSDAT1.DAT")); }

void openUsersDat(RecordFile<UserRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\USERS.DAT")); }

void openNameIndex(RecordFile<IndexSlot>& file, int which) {
  if (which == 0) file.open(buildPath(mainNodePath, "MWORK\\USERS.IDX"));
  if (which == 1) file.open(buildPath(mainNodePath, "MWORK\\ALIAS.IDX"));
}

void openUsersSpm(RecordFile<ConfUserRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\USERS.SPM")); }

void openUsersSpf(RecordFile<SpfRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\USERS.SPF")); }

void openMconfDat(RecordFile<ConfRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\MCONF.DAT")); }

void openNetworkDat(RecordFile<NetworkRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\NETWORK.DAT")); }

void openFareaDat(RecordFile<FileAreaRecord>& file) { file.open(buildPath(mainNodePath, "MWORK\\FAREA.DAT")); }

void openDoorsTmp(RecordFile<DoorRecord>& file) { file.open(buildPath(nodePath, "NWORK\\DOORS.TMP")); }

void openNworkFile(RecordFile<NodeWorkRecord>& file, std::string_view name) {
  const std::string relative = buildPath("NWORK", name);
  file.open(buildPath(nodePath, relative));
}

}  // namespace korva
