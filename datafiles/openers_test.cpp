/*
 * Opens files through several openers, on a local instance and on the globals, and checks that
 * they appear under the right base directory.
 */
#include "datafiles/openers.hpp"

#include <gtest/gtest.h>

#include "datafiles/paths.hpp"
#include "testing/bbs_builder.hpp"

namespace korva {
namespace {

TEST(OpenersTest, EachOpensItsFileUnderItsBase) {
  testing::DataSetScope bbs;
  nodePath = bbs / "NODE1";
  testing::makeDirectoryForAll(bbs / "NODE1");
  testing::makeDirectoryForAll(bbs / "NODE1/NWORK");
  RecordFile<IndexSlot> index;
  openNameIndex(index, 2);  // any other value opens nothing
  EXPECT_EQ(index.isOpen, 0);
  openNameIndex(index, 1);
  // The default open mode creates a missing file, so finding it here shows where the open went.
  EXPECT_TRUE(testing::pathExists(bbs / "MWORK/ALIAS.IDX"));
  // The destructor does not close the stream, so the local instance must be closed by hand.
  index.close();
  openNetworkDat(networkFile);
  openDoorsTmp(doorsFile);
  openNworkFile(nodeWorkFile, "CHAT.TMP");
  EXPECT_TRUE(testing::pathExists(bbs / "MWORK/NETWORK.DAT"));
  EXPECT_TRUE(testing::pathExists(bbs / "NODE1/NWORK/DOORS.TMP"));
  EXPECT_TRUE(testing::pathExists(bbs / "NODE1/NWORK/CHAT.TMP"));
}

}  // namespace
}  // namespace korva
