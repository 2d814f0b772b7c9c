#include "config/sysdat1.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
using testing::FakePlatform;
using testing::firstDifference;
using testing::readFile;
using testing::RegionCall;

// SYSDAT1.DAT as the tables give it, offset by offset.
std::string defaultSysDat1() {
  ExpectedBytes e(4096);
  e.text(81, "Unnamed BBS").text(122, "Joe Sysop").text(183, "ZIP").text(203, "SCAN.EXE %F /ALL /NOMEM");
  e.text(284, "PKZIP.EXE -a -ex %F").text(365, "PKUNZIP.EXE -o %F");
  e.text(446, "ARJ.EXE a %F").text(527, "ARJ.EXE e %F");
  e.text(608, "LHA.EXE a /m %F").text(689, "LHA.EXE e %F");
  e.text(770, "PAK.EXE a /c %F").text(851, "PAK.EXE e %F");
  e.text(932, "PAK.EXE a %F").text(1013, "PAK.EXE e %F");
  e.text(1094, "PKZIP.EXE -a -ex %F").text(1175, "PKUNZIP.EXE -o %F");
  e.text(1256, "RAR.EXE a %F").text(1337, "RAR.EXE e %F");
  e.text(1418, "01/01/90");
  e.le16(1437, 60).le16(1439, 5).le16(1441, 60).le16(1443, 100).le16(1445, 10).le16(1447, 60).le16(1449, 1);
  e.byte(1461, 0x19);
  return e.bytes;
}

std::string bufferBytes(const SysDat1Record& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class SysDat1Test : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(written.substr(92, 30), std::string(30, '\0'));
  EXPECT_EQ(written[1461], 0x19);
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_EQ(firstDifference(bufferBytes(sysDat1File.recordBuffer), written), "");
  // One write of record 1 under its lock, inside the update lock.
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{0, 4096, true}}));
  EXPECT_EQ(fake.updateLocks, 1);
}

TEST_F(SysDat1Test, AFileThatHoldsAWholeRecordIsLeftUntouched) {
  const FileTime wanted{700'000'000, 42};
  for (const std::string& content : {std::string(4096, '\x5A'), std::string(5000, 'q')}) {
    testing::writeFile(path, content);
    const FileTime old = testing::setFileTimeOf(path, wanted);  // as the file system keeps it
    sysDat1File.open(scope / "OTHER.DAT");
    std::memset(&sysDat1File.recordBuffer, 0xAA, sizeof sysDat1File.recordBuffer);

    FakePlatform fake;
    ScopedPlatform platformScope(fake);
    EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::alreadyPresent);
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(testing::fileTimeOf(path), old);
    EXPECT_TRUE(fake.opened.empty() && fake.closed.empty());
    EXPECT_EQ(sysDat1File.isOpen, 1);
    EXPECT_EQ(sysDat1File.path.substr(sysDat1File.path.size() - 9), "OTHER.DAT");
    EXPECT_EQ(bufferBytes(sysDat1File.recordBuffer), std::string(4096, '\xAA'));
    sysDat1File.close();
  }
}

TEST_F(SysDat1Test, AnEmptyOrShortFileGetsTheWholeRecordInPlace) {
  for (const std::string& content : {std::string(), std::string("x"), std::string(4095, '\x5A')}) {
    testing::writeFile(path, content);
    // A second name of the same file sees the record: it was written into this file,
    // not into a new one renamed over it, which a node holding it open would miss.
    const std::string link = scope / "LINK.DAT";
    std::remove(link.c_str());
    std::filesystem::create_hard_link(path, link);
    EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created) << content.size();
    EXPECT_EQ(firstDifference(readFile(link), defaultSysDat1()), "") << content.size();
    EXPECT_EQ(sysDat1File.isOpen, 0);
  }
}

// A creator that dies once its open has made the file, before its record is written.
KORVA_CHILD_MAIN(sysDat1CreatorDying) {
  mainNodePath = args.at(0);
  FakePlatform fake;
  fake.dieBeforeWrite = 1;
  ScopedPlatform platformScope(fake);
  detectShare();
  createSysDat1Defaults(sysDat1File);
  return 0;
}

TEST_F(SysDat1Test, TheFileACreatorLeftEmptyWhenItDiedGetsItsRecord) {
  EXPECT_EQ(testing::waitChild(testing::spawnChild("sysDat1CreatorDying", {scope / ""})), -1);
  ASSERT_EQ(testing::fileSize(path), 0);
  EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created);
  EXPECT_EQ(firstDifference(readFile(path), defaultSysDat1()), "");
}

// A platform on which SYSDAT1.DAT looked missing at the first test, as when
// another node created it a moment later.
struct LateCreatorPlatform : FakePlatform {
  std::int64_t lengthOf(const char*) override { return -1; }
};

TEST_F(SysDat1Test, ARecordWrittenSinceTheExistenceTestIsKept) {
  ExpectedBytes registered(4096);
  registered.le16(1427, 5);  // nodes registered meanwhile
  testing::writeFile(path, registered.bytes);
  {
    LateCreatorPlatform late;
    ScopedPlatform platformScope(late);
    EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::alreadyPresent);
  }
  EXPECT_EQ(readFile(path), registered.bytes);
  EXPECT_EQ(sysDat1File.isOpen, 0);

  // A file that another open created empty meanwhile still gets its record.
  testing::writeFile(path, "");
  {
    LateCreatorPlatform late;
    ScopedPlatform platformScope(late);
    EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created);
  }
  EXPECT_EQ(firstDifference(readFile(path), defaultSysDat1()), "");
}

TEST_F(SysDat1Test, AnOpenThatFailsWritesNothing) {
  testing::FatalCapture fatal;
  mainNodePath = scope / "MISSING/";
  EXPECT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::ioFailed);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0].rfind("Unable to open: ", 0), 0u);
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_FALSE(testing::pathExists(scope / "MISSING"));
}

}  // namespace
}  // namespace korva
