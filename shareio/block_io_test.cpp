#include "shareio/block_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "shareio/wait_notice.hpp"
#include "testing/bbs_builder.hpp"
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

// A refused lock waits for one transfer of a writer, or of the readers inside, so it
// is tried again a few times after a short pause, then a second apart. A writer
// claims the region at its first refusal and gives the claim back after the region.
TEST_F(BlockIoTest, GrantedAtAttemptKAfterKMinusOnePauses) {
  for (bool write : {false, true})
    for (int k : {1, 2, 30, 60}) {
      SCOPED_TRACE(std::string(write ? "write " : "read ") + std::to_string(k));
      FakePlatform fake;
      ScopedPlatform scope(fake);
      fake.refuseLocks = k - 1;
      std::fseek(stream, 0, SEEK_SET);
      EXPECT_EQ(write ? lockedWrite(buffer, 512, 2, stream) : lockedRead(buffer, 512, 2, stream), 2);
      EXPECT_EQ(fake.locks.size(), static_cast<std::size_t>(k));
      EXPECT_EQ(fake.pauses, testing::refusedLockPauses(k - 1));
      EXPECT_EQ(fake.unlocks.size(), 1u);
      const std::vector<RegionCall> claimed =
          write && k > 1 ? std::vector<RegionCall>{{0, 1024, true}} : std::vector<RegionCall>{};
      EXPECT_EQ(fake.claims, claimed);
      EXPECT_EQ(fake.claimUnlocks, claimed);
    }
}

// With no writer about, a read costs one test of the writers' claims more, and no
// pause; a write that gets in at once costs nothing more.
TEST_F(BlockIoTest, WithNoOneInTheWayAReadTestsTheClaimsOnceAndAWriteClaimsNothing) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(lockedReadAt(buffer, 4096, 1, stream, 4096), 1);
  EXPECT_EQ(fake.claimTests, 1);
  EXPECT_EQ(lockedWriteAt(buffer, 4096, 1, stream, 4096), 1);
  EXPECT_EQ(fake.claimTests, 1);
  EXPECT_EQ(fake.locks.size(), 2u);
  EXPECT_EQ(fake.unlocks.size(), 2u);
  EXPECT_TRUE(fake.claims.empty());
  EXPECT_TRUE(fake.pauses.empty());
}

// A reader that finds a writer's claim gives way in short polls, without a lock
// attempt, and for no longer than the bound of every lock: a minute (1, 2, 4, 8 ms,
// then 3,750 of 16 ms).
TEST_F(BlockIoTest, AReaderGivesWayToAWaitingWriterInShortPolls) {
  constexpr int kMinute = 3754;
  const std::vector<unsigned> minute = testing::giveWayPauses(kMinute);
  ASSERT_GE(std::accumulate(minute.begin(), minute.end(), 0u), 60000u);
  ASSERT_LT(std::accumulate(minute.begin(), minute.end() - 1, 0u), 60000u);
  for (int polls : {1, 5, kMinute - 1, kMinute}) {
    SCOPED_TRACE(polls);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.writerWaitsFor = polls;
    EXPECT_EQ(lockedReadAt(buffer, 4096, 1, stream, 4096), polls < kMinute ? 1 : 0);
    EXPECT_EQ(fake.pauses, testing::giveWayPauses(polls));
    EXPECT_EQ(fake.locks.size(), polls < kMinute ? 1u : 0u);
  }
}

// A writer refused for good keeps its claim through its 60 attempts, a second apart
// after the first few, and gives the claim back when it gives up.
TEST_F(BlockIoTest, AWriterRefusedForGoodGivesItsClaimBack) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  EXPECT_EQ(lockedWriteAt(buffer, 4096, 1, stream, 8192), 0);
  EXPECT_EQ(fake.locks.size(), 60u);
  EXPECT_EQ(fake.pauses, testing::refusedLockPauses());
  EXPECT_EQ(fake.claims, (std::vector<RegionCall>{{8192, 4096, true}}));
  EXPECT_EQ(fake.claimUnlocks, (std::vector<RegionCall>{{8192, 4096, true}}));
}

TEST_F(BlockIoTest, SixtyRefusalsGiveZeroAndKeepThePosition) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  std::fseek(stream, 8192, SEEK_SET);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(lockedRead(buffer, 4096, 1, stream), 0);
  EXPECT_EQ(fake.locks.size(), 60u);
  EXPECT_EQ(fake.pauses, testing::refusedLockPauses());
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

// A reader that meets a writer of this system, in the record or waiting for it, finds
// the writer's claim and waits for its one write in short polls, not in seconds.
TEST_F(BlockIoTest, AReaderWaitsForAWriterInShortPolls) {
  testing::HelperProcess writer;
  ASSERT_EQ(writer.open(file, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(writer.lock(kWaitingWriterBase + 4096, 4096));  // its claim
  ASSERT_TRUE(writer.lock(4096, 4096));                       // and the record: it writes
  FakePlatform fake;
  fake.onPause = [&](std::size_t pauses) {
    if (pauses == 3) writer.unlock(4096, 4096);
    if (pauses == 5) writer.unlock(kWaitingWriterBase + 4096, 4096);
  };
  ScopedPlatform scope(fake);
  EXPECT_EQ(lockedReadAt(buffer, 4096, 1, stream, 4096), 1);
  EXPECT_EQ(fake.pauses, testing::giveWayPauses(5));
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{4096, 4096, true, LockKind::shared}}));  // none while claimed
}

// A wait of more than a few seconds is told once, naming what it waits for and who
// holds it; a shorter one is not told.
TEST_F(BlockIoTest, ALongWaitIsToldOnceWithWhatItWaitsFor) {
  testing::HelperProcess other;
  ASSERT_EQ(other.open(file, "r+b", kDenyNone), "ok");
  const struct {
    std::size_t releasedAfter;  // pauses: five short ones, then a second each
    bool named;
    std::vector<std::string> notices;
  } cases[] = {
      {7, true, {}},  // 2.05 s
      {8, true, {"waiting for record 2 of DATA.DAT, locked by another process"}},
      {50, true, {"waiting for record 2 of DATA.DAT, locked by another process"}},
      {10, false, {"waiting for bytes 4096 to 8191 of a file, locked by another process"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.releasedAfter);
    ASSERT_TRUE(other.lock(4096, 4096));
    FakePlatform fake;
    fake.onPause = [&](std::size_t pauses) {
      if (pauses == c.releasedAfter) other.unlock(4096, 4096);
    };
    ScopedPlatform scope(fake);
    testing::WaitCapture capture;
    WaitSubject subject{"DATA.DAT", 2};
    EXPECT_EQ(lockedReadAt(buffer, 4096, 1, stream, 4096, nullptr, c.named ? &subject : nullptr), 1);
    EXPECT_EQ(capture.notices(), c.notices);
  }
  // A reader that gives way that long waits for the writer that claimed the record.
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.writerWaitsFor = 400;
  testing::WaitCapture capture;
  WaitSubject subject{"DATA.DAT", 2};
  EXPECT_EQ(lockedReadAt(buffer, 4096, 1, stream, 4096, nullptr, &subject), 1);
  EXPECT_EQ(capture.notices(),
            std::vector<std::string>{"waiting for record 2 of DATA.DAT, which another process is about to write"});
}

// Two readers that keep the record at 4096 locked without a gap, each holding its
// lock 5 ms at a time, back to back, under the library's lock rule: other processes,
// which `launcher` starts.
class BackToBackReaders {
 public:
  BackToBackReaders(const std::string& file, const std::vector<std::string>& launcher) {
    for (auto& reader : readers_) {
      reader = launcher.empty() ? std::make_unique<testing::HelperProcess>()
                                : std::make_unique<testing::HelperProcess>(launcher);
      EXPECT_EQ(reader->open(file, "r+b", kDenyNone), "ok");
      EXPECT_EQ(reader->command("readloop 4096 4096 5"), "ok");
    }
  }
  // Stops them. Every read of theirs got in; `gaveWay` says whether one of them gave
  // way to a writer.
  void stop(bool* gaveWay) {
    *gaveWay = false;
    for (auto& reader : readers_) {
      const std::string rounds = reader->command("stop");
      EXPECT_EQ(rounds.substr(rounds.find(' ')), " 0") << rounds;
      *gaveWay = *gaveWay || reader->command("pauses").rfind("0 ", 0) != 0;
    }
  }

 private:
  std::unique_ptr<testing::HelperProcess> readers_[2];
};

// A writer of a record that readers keep locked without a gap gets in: refused once, it
// claims the record; the readers inside finish and those that come after give way.
// The writer's pauses are slept, but none for longer than 20 ms: a writer that only
// waited for a gap between the readers would never get in.
void checkAWriterGetsInAheadOfReaders(const std::string& file, std::FILE* stream,
                                      const std::vector<std::string>& readersLauncher) {
  BackToBackReaders readers(file, readersLauncher);
  FakePlatform fake;
  fake.onPause = [&fake](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(fake.pauses.back(), 20u)));
  };
  ScopedPlatform scope(fake);
  char buffer[4096] = {};
  EXPECT_EQ(lockedWriteAt(buffer, 4096, 1, stream, 4096), 1);
  bool gaveWay;
  readers.stop(&gaveWay);
  // Unless it met a gap between the readers at once, the readers gave way to its claim.
  const bool keptOut = !fake.locks.empty() && !fake.locks[0].granted;
  EXPECT_TRUE(gaveWay || !keptOut);
}

TEST_F(BlockIoTest, AWriterGetsInAheadOfReadersThatKeepItsRecordLocked) {
  checkAWriterGetsInAheadOfReaders(file, stream, {});
}

#ifndef _WIN32
// A record that a Windows node (the Windows test binary under Wine) holds locked is
// waited for by this Linux node, and the other way round.
TEST_F(BlockIoTest, ARecordLockedByAWindowsNodeIsWaitedForAndTheOtherWayRound) {
  if (testing::windowsNode().empty()) GTEST_SKIP() << "no Windows node: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  testing::HelperProcess windows(testing::windowsNode());
  checkWaitsForTheOther(windows, file, stream);

  // A notice of a wait for it can name who holds it: the Wine server that keeps the
  // Windows programs' locks. A lock of a Linux node has no process the system names.
  ASSERT_TRUE(windows.lock(0, 4096));
  EXPECT_EQ(platform().lockHolder(stream, 0, 4096).rfind("process ", 0), 0u) << platform().lockHolder(stream, 0, 4096);
  ASSERT_TRUE(windows.unlock(0, 4096));
  testing::HelperProcess linuxNode;
  ASSERT_EQ(linuxNode.open(file, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(linuxNode.lock(0, 4096));
  EXPECT_EQ(platform().lockHolder(stream, 0, 4096), "");

  ASSERT_EQ(platform().lockRegion(stream, 8192, 4096, LockKind::exclusive), LockResult::granted);
  ASSERT_TRUE(windows.send("waitlock 8192 4096"));
  EXPECT_EQ(windows.reply(), "waiting");
  platform().unlockRegion(stream, 8192, 4096);
  EXPECT_EQ(windows.reply(), "ok");
}

// Writers get in ahead of readers between Linux and Windows nodes, either way round.
TEST_F(BlockIoTest, AWriterGetsInAheadOfReadersOnAWindowsNodeAndTheOtherWayRound) {
  if (testing::windowsNode().empty()) GTEST_SKIP() << "no Windows node: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  checkAWriterGetsInAheadOfReaders(file, stream, testing::windowsNode());

  BackToBackReaders linuxReaders(file, {});
  testing::HelperProcess windows(testing::windowsNode());
  ASSERT_EQ(windows.open(file, "r+b", kDenyNone), "ok");
  EXPECT_EQ(windows.command("write 4096 4096"), "ok");
  bool gaveWay;
  linuxReaders.stop(&gaveWay);
  const std::string writerPauses = windows.command("pauses");  // none: it met a gap at once
  EXPECT_TRUE(gaveWay || writerPauses == "0 0") << writerPauses;
}
#endif

}  // namespace
}  // namespace korva
