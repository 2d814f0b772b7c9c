#include "config/node_dat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/sysdat1.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/default_records.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"

namespace korva {
namespace {

using testing::busySysDat1;
using testing::defaultNodeDat;
using testing::ExpectedBytes;
using testing::FakePlatform;
using testing::firstDifference;
using testing::le16At;
using testing::readFile;
using testing::RegionCall;
using testing::writeFile;

template <typename Record>
std::string bufferBytes(const Record& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class NodeDatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirectoryForAll(scope / "NODE1");
    nodePath = scope / "NODE1";
    writeFile(sysDat1, busySysDat1(3));
    shareInstalled = 1;
  }

  testing::DataSetScope scope;
  std::string sysDat1 = scope / "SYSDAT1.DAT";
  std::string nodeDat = scope / "NODE1/NODE.DAT";
};

TEST_F(NodeDatTest, RegistersTheNodeAndWritesItsDefaultRecord) {
  FakePlatform fake;
  ScopedPlatform platformScope(fake);
  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::created);

  const std::string node = readFile(nodeDat);
  EXPECT_EQ(firstDifference(node, defaultNodeDat(4)), "");
  EXPECT_EQ(node.substr(23, 3), std::string("^M\0", 3));
  EXPECT_EQ(node.substr(175, 5), std::string("\x60\x09\x00\x00\x20", 5));
  EXPECT_EQ(node.substr(189), std::string(4096 - 189, '\0'));

  // In SYSDAT1.DAT only nodeCount, sysFlags bits 19 to 79 and the reserved bytes change.
  ExpectedBytes system(0);
  system.bytes = busySysDat1(3);
  system.le16(1427, 4);
  system.byte(1463, static_cast<std::uint8_t>(system.bytes[1463] & 0x07));
  for (std::size_t i = 1464; i < 4096; ++i) system.byte(i, 0);
  const std::string registered = readFile(sysDat1);
  EXPECT_EQ(firstDifference(registered, system.bytes), "");

  EXPECT_EQ(nodeFile.isOpen, 0);
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_EQ(firstDifference(bufferBytes(nodeFile.recordBuffer), node), "");
  EXPECT_EQ(firstDifference(bufferBytes(sysDat1File.recordBuffer), registered), "");
  // Read and write of SYSDAT1.DAT's record, then NODE.DAT's write, each under its
  // record lock (shared for the read), all inside the update locks of SYSDAT1.DAT and NODE.DAT.
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{0, 4096, true, LockKind::shared},
                                                 {0, 4096, true, LockKind::exclusive},
                                                 {0, 4096, true, LockKind::exclusive}}));
  EXPECT_EQ(fake.updateLocks, 2);

  // The next node gets the next number.
  testing::makeDirectoryForAll(scope / "NODE2");
  nodePath = scope / "NODE2/";
  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::created);
  EXPECT_EQ(firstDifference(readFile(scope / "NODE2/NODE.DAT"), defaultNodeDat(5)), "");
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 5);
}

TEST_F(NodeDatTest, AMissingOrShortSystemFileCreatesAndChangesNothing) {
  const FileTime wanted{750'000'000, 3};
  FileTime old;  // as the file system keeps it
  for (long size : {-1L, 0L, 4095L}) {  // -1: no SYSDAT1.DAT at all
    std::remove(sysDat1.c_str());
    const std::string content = size < 0 ? "" : busySysDat1(3).substr(0, size);
    if (size >= 0) {
      writeFile(sysDat1, content);
      old = testing::setFileTimeOf(sysDat1, wanted);
    }
    std::memset(&sysDat1File.recordBuffer, 0xAA, sizeof sysDat1File.recordBuffer);

    EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::noSystemRecord) << size;
    EXPECT_FALSE(testing::pathExists(nodeDat)) << size;
    EXPECT_EQ(testing::fileLengthAt(sysDat1), size) << size;
    if (size >= 0) {
      EXPECT_EQ(readFile(sysDat1), content) << size;
      EXPECT_EQ(testing::fileTimeOf(sysDat1), old) << size;
    }
    EXPECT_EQ(sysDat1File.isOpen, 0);
    EXPECT_EQ(bufferBytes(sysDat1File.recordBuffer), std::string(4096, '\xAA')) << size;
  }
}

TEST_F(NodeDatTest, AnUpdateLockHeldByAnotherProcessIsWaitedForWithinItsBound) {
  testing::HelperProcess other;
  ASSERT_EQ(other.open(sysDat1, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  {
    FakePlatform fake;
    ScopedPlatform platformScope(fake);
    EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::busy);
    EXPECT_EQ(fake.pauses.size() * fake.pauses.at(0), 60'000u);  // a minute of polls, not slept
    EXPECT_TRUE(fake.locks.empty());
  }
  EXPECT_FALSE(testing::pathExists(nodeDat));
  EXPECT_EQ(readFile(sysDat1), busySysDat1(3));
  EXPECT_EQ(sysDat1File.isOpen, 0);

  other.close();
  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::created);
  EXPECT_EQ(le16At(readFile(nodeDat), 159), 4);
}

TEST_F(NodeDatTest, EveryResultButAWholeNodeDatLeavesBothFilesClosed) {
  struct Case {
    const char* name;
    std::string sysDat1;  // "-": no SYSDAT1.DAT at all
    DefaultsResult result;
  };
  const Case cases[] = {{"busy", busySysDat1(3), DefaultsResult::busy},
                        {"short", busySysDat1(3).substr(0, 100), DefaultsResult::noSystemRecord},
                        {"missing", "-", DefaultsResult::noSystemRecord}};
  for (const Case& c : cases) {
    if (c.sysDat1 == "-") std::remove(sysDat1.c_str());
    else writeFile(sysDat1, c.sysDat1);
    std::optional<testing::HelperProcess> other;
    if (c.result == DefaultsResult::busy) {
      other.emplace();
      ASSERT_EQ(other->open(sysDat1, "r+b", kDenyNone), "ok");
      ASSERT_TRUE(other->takeUpdateLock());
    }
    nodeFile.open(scope / "OTHER1.DAT");
    sysDat1File.open(scope / "OTHER2.DAT");
    FakePlatform fake;  // the polls for the update lock are recorded, not slept
    ScopedPlatform platformScope(fake);
    EXPECT_EQ(createNodeDatDefaults(nodeFile), c.result) << c.name;
    EXPECT_EQ(nodeFile.isOpen, 0) << c.name;
    EXPECT_EQ(sysDat1File.isOpen, 0) << c.name;
    EXPECT_FALSE(testing::pathExists(nodeDat)) << c.name;
  }
}

// A platform on which NODE.DAT's directory cannot be written: as for a user whom
// file permissions bind, also when the tests run as root.
struct UnwritableNodeDirectory : FakePlatform {
  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing, OpenDisposition disposition,
                        OpenError* error) override {
    if (std::string_view(path).ends_with("NODE.DAT") && disposition != OpenDisposition::openExisting) {
      *error = OpenError::accessDenied;
      return nullptr;
    }
    return FakePlatform::openShared(path, mode, sharing, disposition, error);
  }
};

TEST_F(NodeDatTest, ANodeDatThatCannotBeCreatedIsNotCounted) {
  std::filesystem::permissions(scope / "NODE1", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
  {
    testing::FatalCapture fatal;
    UnwritableNodeDirectory unwritable;  // its retries are recorded, not slept
    ScopedPlatform platformScope(unwritable);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::ioFailed) << attempt;
      EXPECT_EQ(readFile(sysDat1), busySysDat1(3)) << attempt;  // nodeCount still 3
      EXPECT_EQ(sysDat1File.isOpen, 0);
      EXPECT_EQ(nodeFile.isOpen, 0);
    }
    EXPECT_EQ(fatal.messages().size(), 3u);
    EXPECT_FALSE(testing::pathExists(nodeDat));
  }
  std::filesystem::permissions(scope / "NODE1", std::filesystem::perms::all);
  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::created);
  EXPECT_EQ(le16At(readFile(nodeDat), 159), 4);
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 4);

  // A record that cannot be written takes the count back.
  std::remove(nodeDat.c_str());
  FakePlatform fake;
  ScopedPlatform platformScope(fake);
  fake.onWrite = [&fake](std::size_t n) {
    if (n == 1) fake.refuseLocks = 60;  // after SYSDAT1.DAT's write: NODE.DAT's lock, every attempt
  };
  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::ioFailed);
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 4);
}

// A node that dies before its second record write, NODE.DAT's, once SYSDAT1.DAT's
// has counted it.
KORVA_CHILD_MAIN(nodeCreatorDyingCounted) {
  mainNodePath = args.at(0);
  nodePath = args.at(1);
  FakePlatform fake;
  fake.dieBeforeWrite = 2;
  ScopedPlatform platformScope(fake);
  detectShare();
  createNodeDatDefaults(nodeFile);
  return 0;
}

TEST_F(NodeDatTest, TheNodeDatANodeLeftEmptyWhenItDiedIsFilledWithANumberOfItsOwn) {
  // Dying after SYSDAT1.DAT's write leaves a number counted that no node holds: the
  // next registration takes the one after it, so no two nodes share a number.
  EXPECT_EQ(testing::waitChild(testing::spawnChild("nodeCreatorDyingCounted", {scope / "", nodePath})), -1);
  EXPECT_EQ(testing::fileLengthAt(nodeDat), 0);
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 4);

  EXPECT_EQ(createNodeDatDefaults(nodeFile), DefaultsResult::created);
  EXPECT_EQ(firstDifference(readFile(nodeDat), defaultNodeDat(5)), "");
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 5);
}

// The real platform, slow after every transfer as a busy network drive is: the gap
// between a node's read of the system record and its write is wide enough for the
// other nodes' reads to fall into it, unless something keeps them out.
struct SlowDrivePlatform : FakePlatform {
  void pause(unsigned milliseconds) override { systemPlatform().pause(milliseconds); }
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    const bool done = FakePlatform::unlockRegion(stream, offset, length);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return done;
  }
};

// A node registering itself as a program of its own: waits for the start signal so
// that all begin together, then creates its NODE.DAT. Exit status 0 when it
// registered, 2 when it found its NODE.DAT already there.
KORVA_CHILD_MAIN(registerNode) {
  const std::string& go = args.at(2);
  for (int i = 0; i < 5000 && !testing::pathExists(go); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mainNodePath = args.at(0);
  nodePath = args.at(1);
  SlowDrivePlatform slow;
  ScopedPlatform platformScope(slow);
  detectShare();
  switch (createNodeDatDefaults(nodeFile)) {
    case DefaultsResult::created: return 0;
    case DefaultsResult::alreadyPresent: return 2;
    default: return 1;
  }
}

// Starts one registering process per node directory, lets them go at once, and
// returns their exit statuses.
std::vector<int> registerTogether(const testing::DataSetScope& scope, const std::vector<std::string>& nodes) {
  const std::string go = scope / "GO";
  std::vector<testing::ChildId> children;
  for (const std::string& node : nodes) children.push_back(testing::spawnChild("registerNode", {scope / "", node, go}));
  writeFile(go, "");
  std::vector<int> statuses;
  for (testing::ChildId child : children) statuses.push_back(testing::waitChild(child));
  std::remove(go.c_str());
  return statuses;
}

TEST_F(NodeDatTest, NodesRegisteringAtOnceGetNumbersOfTheirOwn) {
  std::remove(sysDat1.c_str());
  ASSERT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created);

  std::vector<std::string> nodes;
  for (int i = 1; i <= 8; ++i) {
    nodes.push_back(scope / ("N" + std::to_string(i)));
    testing::makeDirectoryForAll(nodes.back());
  }
  EXPECT_EQ(registerTogether(scope, nodes), std::vector<int>(8, 0));

  std::vector<int> numbers;
  for (const std::string& node : nodes) {
    const std::string bytes = readFile(node + "/NODE.DAT");
    ASSERT_EQ(bytes.size(), 4096u) << node;
    numbers.push_back(le16At(bytes, 159));
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 8);
}

TEST_F(NodeDatTest, ANodeRegisteredByFourProcessesAtOnceIsCountedOnce) {
  std::remove(sysDat1.c_str());
  ASSERT_EQ(createSysDat1Defaults(sysDat1File), DefaultsResult::created);

  std::vector<int> statuses = registerTogether(scope, std::vector<std::string>(4, nodePath));
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{0, 2, 2, 2}));
  EXPECT_EQ(firstDifference(readFile(nodeDat), defaultNodeDat(1)), "");
  EXPECT_EQ(le16At(readFile(sysDat1), 1427), 1);
}

}  // namespace
}  // namespace korva
