/*
 * Runs createSysDat1Defaults on a data set whose SYSDAT1.DAT has been removed, once with a
 * directory to write in and once without. The first case compares the file, the expected default
 * record and the instance's buffer byte for byte, then the locks that the fake platform recorded.
 * Both work on the global sysDat1File, so each checks that it ends closed.
 */
#include "config/sysdat1.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/default_records.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"

namespace korva {
namespace {

using testing::defaultSysDat1;
using testing::FakePlatform;
using testing::firstDifference;
using testing::readFile;
using testing::RegionCall;

std::string bufferBytes(const SysDat1Record& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class SysDat1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A whole record at this path would make createSysDat1Defaults return alreadyPresent before it
    // builds or writes anything.
    std::remove(path.c_str());
    shareInstalled = 1;
  }

  testing::DataSetScope scope;
  std::string path = scope / "SYSDAT1.DAT";
};

TEST_F(SysDat1Test, AMissingFileIsCreatedWithTheDefaultRecord) {
  // The instance is open on another file: it is closed first and ends closed.
  sysDat1File.open(scope / "OTHER.DAT");
  std::memset(&sysDat1File.recordBuffer, 0xAA, sizeof sysDat1File.recordBuffer);

  FakePlatform fake;
  ScopedPlatform platformScope(fake);
  EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created);

  const std::string written = readFile(path);
  EXPECT_EQ(firstDifference(written, defaultSysDat1()), "");
  EXPECT_EQ(written.substr(81, 11), "Unnamed BBS");
  // The name's 11 characters fill bytes 81 to 91; the 30 after them must be zero, not the 0xAA
  // left in the buffer.
  EXPECT_EQ(written.substr(92, 30), std::string(30, '\0'));
  EXPECT_EQ(written[1461], 0x19);
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_EQ(firstDifference(bufferBytes(sysDat1File.recordBuffer), written), "");
  // One write of record 1 under its lock, inside the update lock.
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{0, 4096, true}}));
  EXPECT_EQ(fake.updateLocks, 1);
}

TEST_F(SysDat1Test, AnOpenThatFailsWritesNothing) {
  testing::FatalCapture fatal;
  mainNodePath = scope / "MISSING/";
  EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::ioFailed);
  ASSERT_EQ(fatal.messages().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(fatal.messages()[0].rfind("Unable to open: ", 0), 0u);
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_FALSE(testing::pathExists(scope / "MISSING"));
}

}  // namespace
}  // namespace korva
