#include "config/sysdat2.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/default_records.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"

namespace korva {
namespace {

using testing::ExpectedBytes;
using testing::firstDifference;
using testing::readFile;

class SysDat2Test : public ::testing::Test {
 protected:
  void SetUp() override { shareInstalled = 1; }

  // A node directory under the test's BBS whose path, relative to it, is `length`
  // characters long: the stored text is the path as given, whatever TMPDIR is.
  std::string nodeDirectoryOfLength(std::size_t length) {
    std::string dir(length, 'N');
    testing::makeDirectoryForAll(dir);
    return dir;
  }

  testing::DataSetScope scope;
  testing::ScopedWorkingDirectory inBbs{scope.dir().path()};
};

TEST_F(SysDat2Test, TheDefaultRecordHoldsTheNodeDirectoryAndOneBackslash) {
  // However nodePath ends, one backslash is appended to it as stored text.
  for (const char* dir : {"NODE1", "NODE2", "NODE3"}) testing::makeDirectoryForAll(scope / dir);
  for (const char* name : {"NODE1", "NODE2/", "NODE3\\"}) {
    nodePath = name;
    std::memset(&sysDat2File.recordBuffer, 0xAA, sizeof sysDat2File.recordBuffer);
    EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::created) << name;

    const std::string written = readFile(scope / (std::string(name, 5) + "/SYSDAT2.DAT"));
    EXPECT_EQ(firstDifference(written, testing::defaultSysDat2(nodePath)), "") << name;
    EXPECT_EQ(sysDat2File.isOpen, 0);
    EXPECT_EQ(std::memcmp(&sysDat2File.recordBuffer, written.data(), 256), 0) << name;
  }
}

TEST_F(SysDat2Test, ADirectoryTextThatDoesNotFitIsRefused) {
  // 79 characters and the backslash fill the 81-byte field with its NUL.
  nodePath = nodeDirectoryOfLength(79);
  EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::created);
  const std::string written = readFile(nodePath + "/SYSDAT2.DAT");
  ExpectedBytes expected(256);
  expected.text(0, nodePath).byte(79, '\\');
  EXPECT_EQ(firstDifference(written, expected.bytes), "");

  // One more character would be cut: nothing is created and nothing opened.
  nodePath = nodeDirectoryOfLength(80);
  testing::FakePlatform fake;
  ScopedPlatform platformScope(fake);
  EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::pathTooLong);
  EXPECT_FALSE(testing::pathExists(nodePath + "/SYSDAT2.DAT"));
  EXPECT_TRUE(fake.opened.empty());
}

}  // namespace
}  // namespace korva
