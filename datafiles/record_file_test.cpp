#include "datafiles/record_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/instances.hpp"
#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::RegionCall;

struct Record16 {
  char bytes[16];
};

class RecordFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    file.close();
    shareInstalled = 0;
  }
  // Opens R.DAT of eight records, 'a' to 'h', with sharing on and 'k' in the buffer.
  void openLetteredRecords() {
    std::string bytes;
    for (char c = 'a'; c < 'a' + 8; ++c) bytes += std::string(16, c);
    testing::writeFile(dir / "R.DAT", bytes);
    file.open(dir / "R.DAT");
    shareInstalled = 1;
    std::memset(file.recordBuffer.bytes, 'k', 16);
  }

  testing::TempDir dir;
  RecordFile<Record16> file;
};

TEST_F(RecordFileTest, CountsWholeRecordsOnly) {
  EXPECT_EQ(file.count(), 0);  // closed
  const std::string path = dir / "R.DAT";
  file.open(path);
  EXPECT_EQ(file.count(), 0);  // created empty
  EXPECT_EQ(testing::fileLengthAt(path), 0);
  testing::writeFile(path, std::string(16 * 2 + 1, 'x'));
  EXPECT_EQ(file.count(), 2);

  RecordFile<UserRecord> users;
  testing::writeFile(dir / "USERS.DAT", std::string(2049, 'u'));
  users.open(dir / "USERS.DAT");
  EXPECT_EQ(users.count(), 2);
  users.close();

  RecordFile<SpfRecord> bytes;  // one-byte records: the count is the length
  testing::writeFile(dir / "USERS.SPF", "abcde");
  bytes.open(dir / "USERS.SPF");
  EXPECT_EQ(bytes.count(), 5);
  ASSERT_TRUE(bytes.read(3));
  EXPECT_EQ(bytes.recordBuffer.value, 'c');
  bytes.close();
}

TEST_F(RecordFileTest, EachTransferLocksExactlyItsRecord) {
  testing::writeFile(dir / "USERS.DAT", std::string(4 * 1024, '\0'));
  RecordFile<UserRecord> users;
  users.open(dir / "USERS.DAT");
  shareInstalled = 1;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  ASSERT_TRUE(users.read(3));
  users.recordBuffer.name.set("Someone");
  ASSERT_TRUE(users.write(5));  // one beyond the end: appends
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{2048, 1024, true, LockKind::shared},
                                                 {4096, 1024, true, LockKind::exclusive}}));
  EXPECT_EQ(fake.unlocks, fake.locks);
  EXPECT_EQ(users.count(), 5);
  EXPECT_EQ(testing::readFile(dir / "USERS.DAT").substr(4096, 7), "Someone");
  users.close();
}

TEST_F(RecordFileTest, UserRecordsLieWhereTheFileHasThem) {
  std::string bytes(3 * 1024, '\0');
  std::memcpy(&bytes[2048], "Third User", 10);
  bytes[2456] = '\xFF';
  bytes[2457] = '\xFF';
  std::memcpy(&bytes[2048 + 448], "\x01\x02\x03\x04", 4);
  testing::writeFile(dir / "USERS.DAT", bytes);
  RecordFile<UserRecord> users;
  users.open(dir / "USERS.DAT");
  ASSERT_TRUE(users.read(3));
  EXPECT_EQ(users.recordBuffer.name.view(), "Third User");
  EXPECT_EQ(users.recordBuffer.securityLevel.get(), -1);
  EXPECT_EQ(users.recordBuffer.tally.get(), 0x04030201u);
  users.close();
}

TEST_F(RecordFileTest, WritingFarBeyondTheEndExtendsTheFile) {
  file.open(dir / "R.DAT");
  std::memcpy(file.recordBuffer.bytes, "0123456789abcdef", 16);
  ASSERT_TRUE(file.write(4));
  EXPECT_EQ(testing::fileLengthAt(dir / "R.DAT"), 64);
  ASSERT_TRUE(file.read(4));
}

TEST_F(RecordFileTest, ImpossibleTransfersFailAtOnceAndKeepTheBuffer) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 2, 'r'));
  file.open(dir / "R.DAT");
  std::memset(file.recordBuffer.bytes, 'k', 16);
  FakePlatform fake;
  ScopedPlatform scope(fake);
  for (std::int32_t n : {0, -1, 3, 1000}) EXPECT_FALSE(file.read(n)) << n;
  EXPECT_FALSE(file.write(0));
  EXPECT_EQ(std::string(file.recordBuffer.bytes, 16), std::string(16, 'k'));
  EXPECT_EQ(fake.openAttempts, 0);  // never reopened
  EXPECT_TRUE(fake.pauses.empty());

  testing::writeFile(dir / "R.DAT", std::string(16 * 2 + 5, 'r'));  // a partial third record
  EXPECT_FALSE(file.read(3));
  EXPECT_EQ(fake.openAttempts, 0);
}

TEST_F(RecordFileTest, AClosedInstanceTransfersNothing) {
  std::memset(file.recordBuffer.bytes, 'k', 16);
  EXPECT_FALSE(file.read(1));
  EXPECT_FALSE(file.write(1));
  EXPECT_EQ(file.recordBuffer.bytes[0], 'k');
}

TEST_F(RecordFileTest, ATransferThatKeepsFailingReopensABoundedNumberOfTimes) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 2, 'r'));
  file.open(dir / "R.DAT");
  shareInstalled = 1;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  EXPECT_FALSE(file.read(1));
  EXPECT_EQ(fake.locks.size(), std::size_t{kTransferRounds} * 60);
  EXPECT_EQ(fake.pauses.size(), std::size_t{kTransferRounds} * 60);
  EXPECT_EQ(fake.opened.size(), std::size_t{kTransferRounds});  // reopened after each round
  EXPECT_EQ(file.isOpen, 1);

  // A lock that comes free during the second round.
  fake.clearRecords();
  fake.refuseEveryLock = false;
  fake.refuseLocks = 60 + 10;
  EXPECT_TRUE(file.write(2));
  EXPECT_EQ(fake.opened.size(), 1u);
  EXPECT_EQ(fake.pauses.size(), 70u);
}

// A wait that goes on over the rounds that reopen the file is told once, naming the
// record and the file as messages do.
TEST_F(RecordFileTest, AWaitOverSeveralRoundsIsToldOnce) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 2, 'r'));
  file.open(dir / "r.dat");
  shareInstalled = 1;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  testing::WaitCapture capture;
  EXPECT_FALSE(file.read(2));
  EXPECT_EQ(capture.notices(), std::vector<std::string>{"waiting for record 2 of " + upperCased(dir / "r.dat") +
                                                        ", locked by another process"});
}

TEST_F(RecordFileTest, AWaitForARecordAnotherProcessLocksEndsWhenItLetsGo) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 3, 'r'));
  file.open(dir / "R.DAT");
  shareInstalled = 1;
  testing::HelperProcess other;
  ASSERT_EQ(other.open(dir / "R.DAT", "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.lock(16, 16));
  FakePlatform fake;
  fake.onPause = [&](std::size_t pauses) {
    if (pauses == 65) other.unlock(16, 16);
  };
  ScopedPlatform scope(fake);
  EXPECT_TRUE(file.read(1));  // the neighbours are free
  EXPECT_TRUE(file.read(3));
  EXPECT_TRUE(file.read(2));
  EXPECT_EQ(fake.pauses.size(), 65u);
  EXPECT_EQ(fake.opened.size(), 1u);  // one reopen after the first minute
}

TEST_F(RecordFileTest, ReadIntoFillsTheCallersBufferAndNeverReopens) {
  openLetteredRecords();
  Record16 mine{};
  ASSERT_TRUE(file.readInto(3, mine));
  EXPECT_EQ(std::string(mine.bytes, 16), std::string(16, 'c'));
  EXPECT_EQ(file.recordBuffer.bytes[0], 'k');  // untouched

  // Several threads at once, each into its own buffer, over one open instance.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        for (std::int32_t n = 1; n <= 8; ++n) {
          Record16 r;
          if (!file.readInto(n, r) || r.bytes[15] != static_cast<char>('a' + n - 1)) ++wrong;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  // A read of a pass looks for writers' claims only once refused: a writer's one
  // transfer is then waited for shortly.
  FakePlatform fake;
  ScopedPlatform scope(fake);
  ASSERT_TRUE(file.readInto(4, mine));
  EXPECT_EQ(fake.claimTests, 0);
  fake.refuseLocks = 1;
  ASSERT_TRUE(file.readInto(5, mine));
  EXPECT_EQ(fake.claimTests, 1);
  EXPECT_EQ(fake.pauses, testing::giveWayPauses(1));
  fake.clearRecords();

  // Failures come at once: no reopen, no second round.
  EXPECT_FALSE(file.readInto(0, mine));
  EXPECT_FALSE(file.readInto(9, mine));  // beyond the end
  fake.refuseEveryLock = true;
  EXPECT_FALSE(file.readInto(2, mine));
  EXPECT_EQ(fake.locks.size(), 1u + 60u);
  EXPECT_TRUE(fake.opened.empty());
  file.close();
  EXPECT_FALSE(file.readInto(1, mine));
}

TEST_F(RecordFileTest, ReadRunReadsARunOfRecordsUnderOneSharedLock) {
  openLetteredRecords();
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::vector<Record16> out(10);
  ASSERT_EQ(file.readRun(2, 5, out.data()), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(out[i].bytes, 16), std::string(16, static_cast<char>('b' + i)));
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{16, 80, true, LockKind::shared}}));
  EXPECT_EQ(fake.unlocks, fake.locks);
  EXPECT_EQ(file.recordBuffer.bytes[0], 'k');  // untouched

  // The end of the file ends the run; past it nothing is locked or read.
  fake.clearRecords();
  EXPECT_EQ(file.readRun(6, 10, out.data()), 3);
  EXPECT_EQ(std::string(out[2].bytes, 16), std::string(16, 'h'));
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{80, 48, true, LockKind::shared}}));
  fake.clearRecords();
  EXPECT_EQ(file.readRun(9, 5, out.data()), 0);
  EXPECT_EQ(file.readRun(1, 0, out.data()), 0);
  EXPECT_EQ(file.readRun(0, 1, out.data()), -1);
  EXPECT_TRUE(fake.locks.empty());

  // Without the file-sharing service nothing is locked.
  shareInstalled = 0;
  EXPECT_EQ(file.readRun(1, 8, out.data()), 8);
  EXPECT_TRUE(fake.locks.empty());
  file.close();
  EXPECT_EQ(file.readRun(1, 1, out.data()), -1);
}

// A writer of any record of the run holds up the whole run until it lets go; readers
// of its records do not.
TEST_F(RecordFileTest, ARunWaitsForAWriterOfAnyOfItsRecords) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 8, 'r'));
  file.open(dir / "R.DAT");
  shareInstalled = 1;
  testing::HelperProcess other;
  ASSERT_EQ(other.open(dir / "R.DAT", "r+b", kDenyNone), "ok");
  for (const LockKind theirs : {LockKind::shared, LockKind::exclusive}) {
    ASSERT_TRUE(other.lock(16 * 4, 16, theirs));
    FakePlatform fake;
    fake.onPause = [&](std::size_t pauses) {
      if (pauses == 3) other.unlock(16 * 4, 16);
    };
    ScopedPlatform scope(fake);
    std::vector<Record16> out(8);
    EXPECT_EQ(file.readRun(1, 8, out.data()), 8);
    EXPECT_EQ(fake.pauses.size(), theirs == LockKind::shared ? 0u : 3u);
    if (theirs == LockKind::shared) other.unlock(16 * 4, 16);
  }
}

// A run holds a mebibyte while it reads, and passes may run side by side: it gives
// way to a writer's claim on any of its records before it locks, as a reader of one
// record does, and takes no lock while it gives way.
TEST_F(RecordFileTest, ARunGivesWayToAWritersClaimOnAnyOfItsRecords) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 8, 'r'));
  file.open(dir / "R.DAT");
  shareInstalled = 1;
  testing::HelperProcess writer;
  ASSERT_EQ(writer.open(dir / "R.DAT", "r+b", kDenyNone), "ok");
  ASSERT_TRUE(writer.lock(kWaitingWriterBase + 16 * 6, 16));  // its claim on record 7
  FakePlatform fake;
  fake.onPause = [&](std::size_t pauses) {
    if (pauses == 3) writer.unlock(kWaitingWriterBase + 16 * 6, 16);
  };
  ScopedPlatform scope(fake);
  std::vector<Record16> out(8);
  EXPECT_EQ(file.readRun(1, 8, out.data()), 8);
  EXPECT_EQ(fake.pauses, testing::giveWayPauses(3));
  EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{0, 128, true, LockKind::shared}}));
}

// Another node reading a record does not hold up this node's read of it, only its
// write; another node writing it holds up both.
TEST_F(RecordFileTest, AReaderWaitsOnlyForWritersAndAWriterForEveryone) {
  testing::writeFile(dir / "R.DAT", std::string(16 * 3, 'r'));
  file.open(dir / "R.DAT");
  shareInstalled = 1;
  testing::HelperProcess other;
  ASSERT_EQ(other.open(dir / "R.DAT", "r+b", kDenyNone), "ok");
  for (const LockKind theirs : {LockKind::shared, LockKind::exclusive}) {
    ASSERT_TRUE(other.lock(16, 16, theirs));
    FakePlatform fake;
    fake.onPause = [&](std::size_t pauses) {
      if (pauses == 3) other.unlock(16, 16);
    };
    ScopedPlatform scope(fake);
    const bool readersShare = theirs == LockKind::shared;
    EXPECT_TRUE(file.read(2));
    EXPECT_EQ(fake.pauses.size(), readersShare ? 0u : 3u);
    if (readersShare) {
      EXPECT_TRUE(file.write(2));
      EXPECT_EQ(fake.pauses.size(), 3u);
    }
  }
}

TEST_F(RecordFileTest, OpenUpperCasesThePathItReportsAndOpensItAsSpelled) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names ignore case: no two directories there differ only in case";
#endif
  // Two directories whose names differ only in case: the message shows one text
  // for both, the open reaches the one spelled.
  testing::makeDirectoryForAll(dir / "bbs");
  testing::makeDirectoryForAll(dir / "BBS");
  testing::writeFile(dir / "bbs/users.dat", std::string(1024, 'u'));
  testing::writeFile(dir / "BBS/USERS.DAT", std::string(3 * 1024, 'U'));
  RecordFile<UserRecord> users;
  users.open(dir / "bbs/users.dat");
  EXPECT_EQ(users.path, upperCased(dir / "bbs/users.dat"));
  EXPECT_EQ(users.count(), 1);
  users.open(dir / "BBS/USERS.DAT");
  EXPECT_EQ(users.path, upperCased(dir / "bbs/users.dat"));
  EXPECT_EQ(users.count(), 3);
  users.open(dir / "bbs/users.dat");
  EXPECT_EQ(users.count(), 1);

  {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    users.open(dir / "bbs/users.dat");  // an open instance is closed first
    EXPECT_EQ(fake.closed, std::vector<std::string>{"?"});  // opened before the fake came
    EXPECT_EQ(fake.opened.size(), 1u);
    users.close();
    EXPECT_EQ(fake.closed.size(), 2u);
  }
  EXPECT_EQ(users.isOpen, 0);
}

TEST_F(RecordFileTest, AFileThatCannotBeOpenedGoesToTheFatalHandler) {
  testing::FatalCapture fatal;
  file.open(dir / "NODIR/100%.DAT");
  EXPECT_EQ(file.isOpen, 0);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0], "Unable to open: " + upperCased(dir / "NODIR/100%.DAT"));
}

TEST_F(RecordFileTest, AFileHeldInAConflictingModeIsNeitherEmptiedNorRecreated) {
  const std::string path = dir / "R.DAT";
  testing::writeFile(path, "existing");
  testing::HelperProcess other;
  ASSERT_EQ(other.open(path, "rb", kDenyWrite), "ok");
  testing::FatalCapture fatal;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  file.open(path);
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(fake.pauses.size(), 60u);
  EXPECT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(testing::readFile(path), "existing");
}

TEST_F(RecordFileTest, FilesPastTwoAndFourGibibytesAreCountedWhole) {
  // Sparse files: 2 GiB plus 3 records, and 4 GiB plus 2 records of 1024 bytes.
  const std::string path = dir / "USERS.DAT";
  struct Case {
    std::uint64_t bytes;
    std::int64_t records;
  } cases[] = {{(std::uint64_t{2} << 30) + 3 * 1024, 2'097'155}, {(std::uint64_t{4} << 30) + 2 * 1024, 4'194'306}};
  RecordFile<UserRecord> users;
  EXPECT_EQ(users.maxRecords(), 4'194'304);  // every record within the 32-bit lock map
  for (const Case& c : cases) {
    testing::writeFile(path, "");
    std::error_code error;
    std::filesystem::resize_file(path, c.bytes, error);
    if (error) GTEST_SKIP() << "no sparse file of " << c.bytes << " bytes here: " << error.message();
    shareInstalled = 1;
    FakePlatform fake;
    ScopedPlatform scope(fake);
    users.open(path);
    EXPECT_EQ(users.count(), c.records);
    const std::int32_t last = static_cast<std::int32_t>(std::min(c.records, users.maxRecords()));
    EXPECT_TRUE(users.read(last));
    EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{std::uint64_t(last - 1) * 1024, 1024, true, LockKind::shared}}));
    EXPECT_FALSE(users.read(last + 1));  // past the end, or past the lock map
    users.close();
  }
}

TEST_F(RecordFileTest, AFileSystemWithoutByteRangeLocksFailsAtOnceWithItsMessage) {
  const std::string path = dir / "R.DAT";
  testing::writeFile(path, std::string(64, 'r'));
  const std::string message =
      "The file system holding " + upperCased(path) + " does not support the byte-range locks that nodes need\n";
  shareInstalled = 1;
  testing::FatalCapture fatal;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  // The markers of the open cannot be taken.
  fake.refuseOpens = 1;
  fake.refuseOpensWith = OpenError::locksNotSupported;
  file.open(path);
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(fake.openAttempts, 1);
  // A record lock refused for want of lock support (ENOLCK, EOPNOTSUPP, EINVAL).
  file.open(path);
  ASSERT_EQ(file.isOpen, 1);
  fake.refuseEveryLock = true;
  fake.refuseLocksWith = LockResult::notSupported;
  EXPECT_FALSE(file.read(2));
  EXPECT_TRUE(fake.pauses.empty());
  EXPECT_EQ(fake.locks.size(), 1u);
  EXPECT_EQ(fatal.messages(), (std::vector<std::string>{message, message}));
}

// A platform on which a closed stream's address comes back with the next open, as
// the C library may give it: the first close keeps the stream, the next open returns it.
struct AddressReuse : FakePlatform {
  std::FILE* kept = nullptr;
  int close(std::FILE* stream) override {
    if (kept || stream == nullptr) return FakePlatform::close(stream);
    kept = stream;
    closedStreams.push_back(stream);
    return 0;
  }
  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing, OpenDisposition disposition,
                        OpenError* error) override {
    if (!kept) return FakePlatform::openShared(path, mode, sharing, disposition, error);
    std::FILE* again = kept;
    kept = reinterpret_cast<std::FILE*>(1);  // from now on every close is real
    *error = OpenError::none;
    return again;
  }
};

TEST_F(RecordFileTest, AnInstanceClosesOnlyTheStreamItOpened) {
  testing::writeFile(dir / "A.DAT", std::string(16, 'a'));
  AddressReuse reuse;
  ScopedPlatform scope(reuse);
  file.open(dir / "A.DAT");
  std::FILE* stale = file.stream;
  closeRegisteredStreams();  // as the end of the program does, before the instances are marked closed
  RecordFile<Record16> other;
  other.open(dir / "A.DAT");
  ASSERT_EQ(other.stream, stale);  // the new open has the old address
  file.close();                     // the stale instance: only marked closed
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(reuse.closedStreams.size(), 1u);
  EXPECT_TRUE(isRegisteredStream(other.stream));
  ASSERT_TRUE(other.read(1));
  EXPECT_EQ(other.recordBuffer.bytes[0], 'a');
  other.close();
  EXPECT_EQ(reuse.closedStreams.size(), 2u);
}

}  // namespace
}  // namespace korva
