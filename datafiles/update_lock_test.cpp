#include "datafiles/update_lock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/share_markers.hpp"
#include "shareio/retry_policy.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

struct Record16 {
  char bytes[16];
};

class UpdateLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(path, std::string(32, 'r'));
    file.open(path);
    shareInstalled = 1;
  }
  void TearDown() override {
    file.close();
    shareInstalled = 0;
  }
  testing::TempDir dir;
  std::string path = dir / "R.DAT";
  RecordFile<Record16> file;
};

TEST_F(UpdateLockTest, ExcludesAnotherProcessForTheWholeSequence) {
  testing::HelperProcess other;
  ASSERT_EQ(other.open(path, "r+b", kDenyNone), "ok");
  {
    UpdateLock lock(file);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(other.takeUpdateLock());
    EXPECT_TRUE(file.read(1));  // record transfers go on as before
    EXPECT_TRUE(other.lock(0, 16));  // and peers see only their record locks
    EXPECT_TRUE(other.unlock(0, 16));
  }
  EXPECT_TRUE(other.takeUpdateLock());

  FakePlatform fake;  // the other holds it now: polls for the bound, not slept
  ScopedPlatform scope(fake);
  UpdateLock refused(file);
  EXPECT_FALSE(refused.held());
  EXPECT_EQ(fake.pauses.size(), std::size_t{kUpdatePollAttempts});
  EXPECT_EQ(fake.pauses.front(), kUpdatePollMs);
  EXPECT_EQ(kUpdatePollAttempts * kUpdatePollMs, 60000u);
}

// A wait for the update lock of more than a few seconds is told once.
TEST_F(UpdateLockTest, ALongWaitIsToldOnce) {
  testing::HelperProcess other;
  ASSERT_EQ(other.open(path, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  FakePlatform fake;
  fake.onPause = [&](std::size_t polls) {
    if (polls == 1000) other.close();  // 10 s
  };
  ScopedPlatform scope(fake);
  testing::WaitCapture capture;
  UpdateLock lock(file);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(capture.notices(),
            std::vector<std::string>{"waiting for the update lock of " + file.path + ", held by another process"});
}

TEST_F(UpdateLockTest, AFileOpenedForReadingHoldsItSharedAndWaitsForAChange) {
  file.openMode = OpenMode::reading;
  file.open(path);
  testing::HelperProcess other;
  ASSERT_EQ(other.open(path, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  {
    FakePlatform fake;  // the polls are recorded, not slept; the change ends after the third
    fake.onPause = [&](std::size_t pauses) {
      if (pauses == 3) other.close();
    };
    ScopedPlatform scope(fake);
    UpdateLock reading(file);
    EXPECT_TRUE(reading.held());
    EXPECT_EQ(fake.pauses.size(), 3u);
    ASSERT_EQ(other.open(path, "r+b", kDenyNone), "ok");
    EXPECT_FALSE(other.takeUpdateLock());  // no change while a reader holds it
  }
  EXPECT_TRUE(other.takeUpdateLock());
  file.openMode = OpenMode::update;
}

// Reports hold the update lock shared, each for a whole report: a change refused
// claims it, and a report that comes after gives way until the change has had it,
// while the one inside finishes; the claim goes with the change's lock.
TEST_F(UpdateLockTest, AReportThatComesAfterARefusedChangeGivesWayToIt) {
  testing::HelperProcess inside;  // a report inside, holding the update lock shared
  ASSERT_EQ(inside.open(path, "rb", kDenyNone), "ok");
  ASSERT_TRUE(inside.lock(kUpdateLockOffset, 1, LockKind::shared));
  RecordFile<Record16> report;
  report.openMode = OpenMode::reading;
  report.open(path);
  std::optional<UpdateLock> later;  // the report that comes after
  FakePlatform fake;
  std::size_t reportPauses = 0;
  fake.onPause = [&](std::size_t pauses) {
    if (later) return;  // the later report's own polls
    if (pauses == 1) {
      later.emplace(report);
      reportPauses = fake.pauses.size() - 1;
      inside.unlock(kUpdateLockOffset, 1);
    }
  };
  ScopedPlatform scope(fake);
  testing::WaitCapture capture;
  {
    UpdateLock change(file);
    EXPECT_TRUE(change.held());
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->held());  // it gave way for the whole bound, never locking
    EXPECT_EQ(reportPauses, std::size_t{kUpdatePollAttempts});
    EXPECT_EQ(capture.notices(), std::vector<std::string>{"waiting for the update lock of " + report.path +
                                                          ", which another process is about to change"});
    EXPECT_EQ(fake.claims, (std::vector<testing::RegionCall>{{kLockMapEnd, 1, true}}));
  }
  EXPECT_EQ(fake.claimUnlocks, (std::vector<testing::RegionCall>{{kLockMapEnd, 1, true}}));
  later.reset();
  UpdateLock afterwards(report);  // no claim left: in at once
  EXPECT_TRUE(afterwards.held());
  report.close();
}

// One process that holds the update lock alone reads a record at a time and cannot
// keep a writer out: its reads look for writers' claims only once refused, as a
// pass's do, which a rebuild that reads a whole index under the lock saves a lock
// call a record of. Other reads look first.
TEST_F(UpdateLockTest, AReadUnderTheLockLooksForWritersClaimsOnlyWhenRefused) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_TRUE(file.read(1));
  EXPECT_EQ(fake.claimTests, 1);
  {
    UpdateLock lock(file);
    ASSERT_TRUE(lock.held());
    EXPECT_TRUE(file.read(1));
    EXPECT_EQ(fake.claimTests, 1);
    fake.refuseLocks = 1;
    EXPECT_TRUE(file.read(2));
    EXPECT_EQ(fake.claimTests, 2);  // refused: it looks
  }
  EXPECT_TRUE(file.read(1));
  EXPECT_EQ(fake.claimTests, 3);
}

TEST_F(UpdateLockTest, AFailingTransferUnderTheLockGivesUpWithoutReopening) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  UpdateLock lock(file);
  ASSERT_TRUE(lock.held());
  std::FILE* locked = file.stream;
  fake.refuseEveryLock = true;
  EXPECT_FALSE(file.read(1));
  EXPECT_EQ(fake.locks.size(), 60u);  // one round
  EXPECT_TRUE(fake.opened.empty());
  EXPECT_EQ(file.stream, locked);
}

TEST_F(UpdateLockTest, AFileClosedUnderTheLockIsNotTouchedAgain) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  {
    UpdateLock lock(file);
    file.close();
  }
  EXPECT_FALSE(file.updateLocked());
  file.open(path);
  UpdateLock closedFile(file);
  EXPECT_TRUE(closedFile.held());
}

TEST_F(UpdateLockTest, AClosedFileHasNoLockToTake) {
  file.close();
  UpdateLock lock(file);
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace korva
