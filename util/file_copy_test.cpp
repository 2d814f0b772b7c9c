#include "util/file_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shareio/region_lock.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::fileTimeOf;
using testing::readFile;
using testing::RegionCall;
using testing::writeFile;

// Not on the DOS two-second grid, so a rounded time would show.
constexpr FileTime kSourceTime{1'000'000'001, 123'456'789};

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 61440) & 0xFF);
  return bytes;
}

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { shareInstalled = 1; }
  void TearDown() override { shareInstalled = 0; }

  void makeSource(const std::string& bytes) {
    writeFile(source, bytes);
    sourceTime = testing::setFileTimeOf(source, kSourceTime);
  }

  testing::TempDir dir;
  std::string source = dir / "SOURCE.BIN";
  std::string destination = dir / "COPY.BIN";
  FileTime sourceTime;  // kSourceTime as the file system kept it
};

TEST_F(FileCopyTest, KeepsContentAndTimeAcrossChunkBoundaries) {
  for (std::size_t size : {0u, 1u, 61440u, 61441u, 3u * 1024 * 1024 + 17}) {
    const std::string bytes = patterned(size);
    makeSource(bytes);
    writeFile(destination, std::string(200000, 'z'));  // longer than every source: emptied first

    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(copyFileKeepTime(source.c_str(), destination.c_str()), CopyResult::copied) << size;

    EXPECT_TRUE(readFile(destination) == bytes) << size;
    EXPECT_EQ(fileTimeOf(destination), sourceTime) << size;
    EXPECT_EQ(fileTimeOf(source), sourceTime) << size;
    // Each chunk is read under a shared lock of exactly its bytes, then written
    // under an exclusive one.
    std::vector<RegionCall> expected;
    for (std::size_t at = 0; at < size; at += 61440) {
      const std::uint64_t length = std::min<std::size_t>(61440, size - at);
      expected.push_back({at, length, true, LockKind::shared});
      expected.push_back({at, length, true, LockKind::exclusive});
    }
    EXPECT_EQ(fake.locks, expected) << size;
    EXPECT_EQ(fake.unlocks, expected) << size;
    EXPECT_EQ(fake.opened, (std::vector<std::string>{source, destination})) << size;
    EXPECT_EQ(fake.closed, (std::vector<std::string>{destination, source})) << size;
    EXPECT_TRUE(fake.pauses.empty()) << size;
  }
}

TEST_F(FileCopyTest, ACopyOntoItselfIsRefusedAtOnceAndTouchesNothing) {
  const std::string bytes = patterned(70000);
  makeSource(bytes);
  testing::makeDirectoryForAll(dir / "SUB");
  const std::string link = dir / "LINK.BIN";
  std::filesystem::create_hard_link(source, link);
  // The same file by its own name, in another case, through another directory, and
  // through a second hard link; in either direction.
  const std::pair<std::string, std::string> cases[] = {
      {source, source}, {source, dir / "source.bin"}, {source, dir / "SUB/../SOURCE.BIN"},
      {source, dir.path() + "//SOURCE.BIN"}, {source, link}, {link, source}};
  for (const auto& [from, onto] : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(copyFileKeepTime(from.c_str(), onto.c_str()), CopyResult::sameFile) << onto;
    EXPECT_TRUE(fake.pauses.empty()) << onto;  // no open of the destination is waited for
    EXPECT_EQ(fake.opened, std::vector<std::string>{from}) << onto;
    EXPECT_EQ(fake.closed, std::vector<std::string>{from}) << onto;
    EXPECT_TRUE(readFile(source) == bytes) << onto;
    EXPECT_EQ(fileTimeOf(source), sourceTime) << onto;
  }
}

TEST_F(FileCopyTest, ASourceThatIsNotARegularFileLeavesTheDestinationAlone) {
  const std::string old = "the destination's own bytes";
  writeFile(destination, old);
  testing::makeDirectoryForAll(dir / "FOLDER");
  for (const std::string& from : {dir / "FOLDER", dir / "folder/"}) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(copyFileKeepTime(from.c_str(), destination.c_str()), CopyResult::sourceUnavailable) << from;
    EXPECT_EQ(readFile(destination), old) << from;
    EXPECT_TRUE(fake.opened.empty()) << from;
    EXPECT_TRUE(fake.pauses.empty()) << from;  // refused at once: waiting cannot make it a file
  }
}

TEST_F(FileCopyTest, ASourceBeyondTheLockRangesIsRefusedBeforeTheDestinationIsOpened) {
  // A sparse source one byte longer than 4 GiB: a 32-bit length would make it a
  // one-byte copy. With locks in use no region of it past 4 GiB can be locked.
  const std::string old = "the destination's own bytes";
  writeFile(destination, old);
  writeFile(source, "");
  std::filesystem::resize_file(source, (std::uint64_t{1} << 32) + 1);
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(copyFileKeepTime(source.c_str(), destination.c_str()), CopyResult::tooLarge);
  EXPECT_EQ(readFile(destination), old);
  EXPECT_EQ(fake.opened, std::vector<std::string>{source});
  EXPECT_TRUE(fake.locks.empty());
}

TEST_F(FileCopyTest, FilesAnotherProcessHoldsAreLeftAsTheyWere) {
  const std::string bytes = patterned(5000);
  makeSource(bytes);
  const std::string old = "the destination's own bytes";
  writeFile(destination, old);
  const FileTime destinationTime = testing::setFileTimeOf(destination, {900'000'000, 5});

  {  // the destination held open deny write: it is neither emptied nor written
    testing::HelperProcess other;
    ASSERT_EQ(other.open(destination, "rb", kDenyWrite), "ok");
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(copyFileKeepTime(source.c_str(), destination.c_str()), CopyResult::destinationUnavailable);
    EXPECT_EQ(fake.pauses.size(), 60u);
    EXPECT_EQ(readFile(destination), old);
    EXPECT_EQ(fileTimeOf(destination), destinationTime);
  }
  {  // the source held open for writing: its deny write open is refused, nothing is copied
    testing::HelperProcess other;
    ASSERT_EQ(other.open(source, "r+b", kDenyNone), "ok");
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(copyFileKeepTime(source.c_str(), destination.c_str()), CopyResult::sourceUnavailable);
    EXPECT_TRUE(fake.opened.empty());
    EXPECT_EQ(readFile(destination), old);
  }
}

TEST_F(FileCopyTest, AMissingFileOrDirectoryIsReportedAtOnce) {
  makeSource("data");
  FakePlatform fake;
  ScopedPlatform scope(fake);

  const std::string inMissingDirectory = dir / "NOWHERE/COPY.BIN";
  EXPECT_EQ(copyFileKeepTime(source.c_str(), inMissingDirectory.c_str()), CopyResult::destinationUnavailable);
  EXPECT_FALSE(testing::pathExists(dir / "NOWHERE"));
  EXPECT_EQ(fake.closed, std::vector<std::string>{source});  // the source is not left open

  const std::string missingSource = dir / "MISSING.BIN";
  EXPECT_EQ(copyFileKeepTime(missingSource.c_str(), destination.c_str()), CopyResult::sourceUnavailable);
  EXPECT_FALSE(testing::pathExists(destination));
  EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(FileCopyTest, ACopyThatStopsIsReportedAndKeepsNoDate) {
  makeSource(patterned(100000));
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;  // the first chunk's lock is never granted

  EXPECT_EQ(copyFileKeepTime(source.c_str(), destination.c_str()), CopyResult::failed);
  EXPECT_EQ(fake.pauses.size(), 60u);
  EXPECT_EQ(testing::fileLengthAt(destination), 0);
  EXPECT_NE(fileTimeOf(destination), sourceTime);
  EXPECT_EQ(fake.closed.size(), 2u);
}

}  // namespace
}  // namespace korva
