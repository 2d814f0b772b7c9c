#include "config/sysdat2.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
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
    testing::makeDirectory(dir);
    return dir;
  }

  testing::DataSetScope scope;
  testing::ScopedWorkingDirectory inBbs{scope.dir().path()};
};

TEST_F(SysDat2Test, TheDefaultRecordHoldsTheNodeDirectoryAndOneBackslash) {
  // However nodePath ends, one backslash is appended to it as stored text.
  for (const char* dir : {"NODE1", "NODE2", "NODE3"}) testing::makeDirectory(scope / dir);
  for (const char* name : {"NODE1", "NODE2/", "NODE3\\"}) {
    nodePath = name;
    std::memset(&sysDat2File.recordBuffer, 0xAA, sizeof sysDat2File.recordBuffer);
    EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::created) << name;

    const std::string written = readFile(scope / (std::string(name, 5) + "/SYSDAT2.DAT"));
    ExpectedBytes expected(256);
    expected.text(0, nodePath).byte(nodePath.size(), '\\');
    EXPECT_EQ(firstDifference(written, expected.bytes), "") << name;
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

TEST_F(SysDat2Test, OnlyAFileThatHoldsAWholeRecordIsLeftUntouched) {
  nodePath = nodeDirectoryOfLength(4);  // relative: the stored text fits whatever TMPDIR is
  const std::string path = nodePath + "/SYSDAT2.DAT";
  ExpectedBytes defaults(256);
  defaults.text(0, nodePath).byte(nodePath.size(), '\\');
  const FileTime wanted{800'000'000, 7};
  struct Case {
    std::string content;
    DefaultsResult result;
  };
  const Case cases[] = {{std::string(256, 'q'), DefaultsResult::alreadyPresent},
                        {std::string(300, 'q'), DefaultsResult::alreadyPresent},
                        {std::string(), DefaultsResult::created},
                        {std::string(255, 'q'), DefaultsResult::created}};
  for (const Case& c : cases) {
    testing::writeFile(path, c.content);
    const FileTime old = testing::setFileTimeOf(path, wanted);  // as the file system keeps it
    std::memset(&sysDat2File.recordBuffer, 0xAA, sizeof sysDat2File.recordBuffer);
    EXPECT_EQ(createSysDat2Defaults(sysDat2File), c.result) << c.content.size();
    EXPECT_EQ(sysDat2File.isOpen, 0);
    if (c.result == DefaultsResult::created) {
      EXPECT_EQ(firstDifference(readFile(path), defaults.bytes), "") << c.content.size();
      continue;
    }
    EXPECT_EQ(readFile(path), c.content);
    EXPECT_EQ(testing::fileTimeOf(path), old);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sysDat2File.recordBuffer), 256),
              std::string(256, '\xAA'));
  }
}

// A platform on which SYSDAT2.DAT looked missing at the first test, as when another
// node wrote it a moment later.
struct LateCreatorPlatform : testing::FakePlatform {
  std::int64_t lengthOf(const char*) override { return -1; }
};

TEST_F(SysDat2Test, ARecordWrittenSinceTheFirstTestIsKept) {
  nodePath = nodeDirectoryOfLength(4);  // relative: the stored text fits whatever TMPDIR is
  const std::string path = nodePath + "/SYSDAT2.DAT";
  const std::string other(256, 'o');
  testing::writeFile(path, other);
  LateCreatorPlatform late;
  ScopedPlatform platformScope(late);
  EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::alreadyPresent);
  EXPECT_EQ(readFile(path), other);
  EXPECT_EQ(late.updateLocks, 1);
  EXPECT_EQ(sysDat2File.isOpen, 0);
}

// A creator that dies once its open has made the file, before its record is written.
KORVA_CHILD_MAIN(sysDat2CreatorDying) {
  nodePath = args.at(0);
  testing::FakePlatform fake;
  fake.dieBeforeWrite = 1;
  ScopedPlatform platformScope(fake);
  detectShare();
  createSysDat2Defaults(sysDat2File);
  return 0;
}

TEST_F(SysDat2Test, TheFileACreatorLeftEmptyWhenItDiedGetsItsRecord) {
  nodePath = nodeDirectoryOfLength(4);  // relative: the stored text fits whatever TMPDIR is
  const std::string path = nodePath + "/SYSDAT2.DAT";
  EXPECT_EQ(testing::waitChild(testing::spawnChild("sysDat2CreatorDying", {nodePath})), -1);
  ASSERT_EQ(testing::fileSize(path), 0);
  EXPECT_EQ(createSysDat2Defaults(sysDat2File), DefaultsResult::created);
  ExpectedBytes defaults(256);
  defaults.text(0, nodePath).byte(nodePath.size(), '\\');
  EXPECT_EQ(firstDifference(readFile(path), defaults.bytes), "");
}

}  // namespace
}  // namespace korva
