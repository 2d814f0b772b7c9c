#include "shareio/block_io.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shareio/region_lock.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::RegionCall;

class BlockIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(file, std::string(3 * 4096, 'x'));
    stream = sharedOpen(file.c_str(), "r+b", kDenyNone);
    ASSERT_NE(stream, nullptr);
    shareInstalled = 1;
  }
  void TearDown() override {
    closeStream(stream);
    shareInstalled = 0;
  }

  testing::TempDir dir;
  std::string file = dir / "DATA.DAT";
  std::FILE* stream = nullptr;
  char buffer[4096];
};

TEST_F(BlockIoTest, LocksExactlyTheRecordBytesSharedForAReadAndExclusiveForAWrite) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::fseek(stream, 4096, SEEK_SET);
  EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 1);
  EXPECT_EQ(lockedWriteAt(buffer, 1024, 1, stream, 2048), 1);
  const std::vector<RegionCall> expected = {{4096, 4096, true, LockKind::shared},
                                            {2048, 1024, true, LockKind::exclusive}};
  EXPECT_EQ(fake.locks, expected);
  EXPECT_EQ(fake.unlocks, expected);
  EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(BlockIoTest, GrantedAtAttemptKAfterKMinusOnePauses) {
  for (int k : {1, 2, 30, 60}) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.refuseLocks = k - 1;
    std::fseek(stream, 0, SEEK_SET);
    EXPECT_EQ(lockedWrite(buffer, 512, 2, stream), 2) << k;
    EXPECT_EQ(fake.locks.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(fake.pauses, std::vector<unsigned>(k - 1, 1000)) << k;
    EXPECT_EQ(fake.unlocks.size(), 1u);
  }
}

TEST_F(BlockIoTest, SixtyRefusalsGiveZeroAndKeepThePosition) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  std::fseek(stream, 8192, SEEK_SET);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 0);
  EXPECT_EQ(fake.locks.size(), 60u);
  EXPECT_EQ(fake.pauses, std::vector<unsigned>(60, 1000));
  EXPECT_TRUE(fake.unlocks.empty());
  EXPECT_EQ(std::ftell(stream), 8192);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(BlockIoTest, NoLockWithoutSharingOrForAnEmptyTransfer) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::fseek(stream, 0, SEEK_SET);
  EXPECT_EQ(lockedRead(buffer, 0, 1, stream), 0);  // the stream call is still made
  EXPECT_EQ(lockedRead(buffer, 16, 0, stream), 0);
  shareInstalled = 0;
  EXPECT_EQ(lockedRead(buffer, 16, 2, stream), 2);
  EXPECT_EQ(lockedWrite(buffer, 16, 2, stream), 2);
  EXPECT_TRUE(fake.locks.empty());
  EXPECT_TRUE(fake.unlocks.empty());
}

TEST_F(BlockIoTest, LargeOffsetsAndLengthsKeepAllThirtyTwoBits) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::vector<char> big(65536 * 2);
  std::fseek(stream, 70000, SEEK_SET);
  lockedWrite(big.data(), 65535, 2, stream);
  ASSERT_EQ(fake.locks.size(), 1u);
  EXPECT_EQ(fake.locks[0], (RegionCall{70000, 131070, true}));
}

// A run longer than 16-bit counts reach moves under one lock of all its bytes; the
// end of the file makes it short, and a lock that is never had moves nothing.
TEST_F(BlockIoTest, ARunMovesUnderOneLockOfAllItsBytes) {
  testing::writeFile(file, std::string(200000, 'r'));
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::vector<char> run(150000, '.');
  EXPECT_EQ(lockedReadRunAt(run.data(), 140000, stream, 70000), 130000u);
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{70000, 140000, true, LockKind::shared}}));
  EXPECT_EQ(fake.unlocks, fake.locks);
  EXPECT_EQ(run[129999], 'r');
  EXPECT_EQ(run[130000], '.');

  fake.clearRecords();
  fake.refuseEveryLock = true;
  LockResult lock = LockResult::granted;
  EXPECT_EQ(lockedReadRunAt(run.data(), 100, stream, 0, &lock), 0u);
  EXPECT_EQ(lock, LockResult::conflict);
  EXPECT_EQ(fake.pauses.size(), 60u);
  EXPECT_TRUE(fake.unlocks.empty());
}

TEST_F(BlockIoTest, FileLengthKeepsThePosition) {
  std::fseek(stream, 100, SEEK_SET);
  EXPECT_EQ(fileLength(stream), 3 * 4096);
  EXPECT_EQ(std::ftell(stream), 100);
  testing::writeFile(dir / "EMPTY", "");
  std::FILE* empty = sharedOpen((dir / "EMPTY").c_str(), "rb", kDenyNone);
  EXPECT_EQ(fileLength(empty), 0);
  closeStream(empty);
}

// A region that `other` holds locked: waited for, then given up or granted.
void checkWaitsForTheOther(testing::HelperProcess& other, const std::string& file, std::FILE* stream) {
  char buffer[4096];
  ASSERT_EQ(other.open(file, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.lock(4096, 4096));

  {  // held throughout: 60 real refusals, fake pauses
    FakePlatform fake;
    ScopedPlatform scope(fake);
    std::fseek(stream, 4096, SEEK_SET);
    EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 0);
    EXPECT_EQ(fake.locks.size(), 60u);
    EXPECT_EQ(fake.pauses.size(), 60u);
    // the neighbouring record is free
    std::fseek(stream, 0, SEEK_SET);
    EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 1);
  }

  {  // released after the third refusal
    FakePlatform fake;
    fake.onPause = [&](std::size_t pauses) {
      if (pauses == 3) other.unlock(4096, 4096);
    };
    ScopedPlatform scope(fake);
    std::fseek(stream, 4096, SEEK_SET);
    EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 1);
    EXPECT_EQ(fake.pauses.size(), 3u);
    EXPECT_EQ(fake.locks.size(), 4u);
  }
}

TEST_F(BlockIoTest, ARegionLockedByAnotherProcessWaitsThenFailsOrSucceeds) {
  testing::HelperProcess other;
  checkWaitsForTheOther(other, file, stream);
}

#ifndef _WIN32
// A record that a Windows node (the Windows test binary under Wine) holds locked is
// waited for by this Linux node, and the other way round.
TEST_F(BlockIoTest, ARecordLockedByAWindowsNodeIsWaitedForAndTheOtherWayRound) {
  if (testing::windowsNode().empty()) GTEST_SKIP() << "no Windows node: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  testing::HelperProcess windows(testing::windowsNode());
  checkWaitsForTheOther(windows, file, stream);

  ASSERT_EQ(platform().lockRegion(stream, 8192, 4096, LockKind::exclusive), LockResult::granted);
  ASSERT_TRUE(windows.send("waitlock 8192 4096"));
  EXPECT_EQ(windows.reply(), "waiting");
  platform().unlockRegion(stream, 8192, 4096);
  EXPECT_EQ(windows.reply(), "ok");
}
#endif

}  // namespace
}  // namespace korva
