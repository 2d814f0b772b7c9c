#include "datafiles/file_names.hpp"

#include <gtest/gtest.h>

#include "datafiles/paths.hpp"

namespace korva {
namespace {

// Each file lies where the system keeps it: the shared ones under the main node's
// directory, the node's own under nodePath, each in its work folder or not.
TEST(FileNamesTest, EachFileLiesUnderItsBaseAsTheSystemNamesIt) {
  const std::string savedMain = mainNodePath, savedNode = nodePath;
  mainNodePath = "/srv/bbs/";
  nodePath = "/srv/bbs/node1";
  struct Case {
    const DataFile& file;
    const std::string& base;
    const char* relative;
  } cases[] = {
      {kSysDat1, mainNodePath, "SYSDAT1.DAT"},          {kSysDat2, nodePath, "SYSDAT2.DAT"},
      {kNodeDat, nodePath, "NODE.DAT"},                 {kUsersDat, mainNodePath, "MWORK\\USERS.DAT"},
      {kUsersIdx, mainNodePath, "MWORK\\USERS.IDX"},    {kAliasIdx, mainNodePath, "MWORK\\ALIAS.IDX"},
      {kUsersSpm, mainNodePath, "MWORK\\USERS.SPM"},    {kUsersSpf, mainNodePath, "MWORK\\USERS.SPF"},
      {kMconfDat, mainNodePath, "MWORK\\MCONF.DAT"},    {kNetworkDat, mainNodePath, "MWORK\\NETWORK.DAT"},
      {kFareaDat, mainNodePath, "MWORK\\FAREA.DAT"},    {kWhosOnDat, mainNodePath, "MWORK\\WHOSON.DAT"},
      {kDoorsTmp, nodePath, "NWORK\\DOORS.TMP"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathOf(c.file), buildPath(c.base, c.relative)) << c.relative;
  EXPECT_EQ(messageFilePath(7, "HDR"), buildPath(mainNodePath, "MWORK\\M0007.HDR"));
  EXPECT_EQ(messageFilePath(12345, "Idx"), buildPath(mainNodePath, "MWORK\\M12345.Idx"));
  EXPECT_EQ(pathIn(Folder::nwork, "CHAT.TMP"), buildPath(nodePath, "NWORK\\CHAT.TMP"));
  mainNodePath = savedMain;
  nodePath = savedNode;
}

}  // namespace
}  // namespace korva
