#include "userdb/conf_tally.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "userdb/name_index.hpp"
#include "testing/linux_or_wine.hpp"
#include "testing/nodes_in_turn.hpp"

namespace korva {
namespace {

ConfUserRecord confRecord(std::int16_t tally, std::uint8_t flags) {
  ConfUserRecord r;
  std::memset(&r, 0x5A, sizeof r);  // the bytes no counter interprets
  r.confTally.set(tally);
  r.confFlags = flags;
  return r;
}

// Three users in three conferences, known by name and, the second also, by alias.
class ConfTallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(bbs / "MWORK/MCONF.DAT", std::string(3 * sizeof(ConfRecord), '\0'));
    writeSpm(std::vector<ConfUserRecord>(9, confRecord(10, 0)));
    openDataSet();
    ASSERT_EQ(conferenceCount, 3);
    indexInsert(usersIndexFile, "Ann Able", 1);
    indexInsert(usersIndexFile, "Bob Baker", 2);
    indexInsert(aliasIndexFile, "Bobby", 2);
    indexInsert(usersIndexFile, "Cy Cole", 3);
  }

  void writeSpm(const std::vector<ConfUserRecord>& records) {
    testing::writeFile(bbs / "MWORK/USERS.SPM", testing::recordBytes(records));
  }
  std::string spm() const { return testing::readFile(bbs / "MWORK/USERS.SPM"); }
  std::string users() const { return testing::readFile(bbs / "MWORK/USERS.DAT"); }
  ConfUserRecord spmRecord(std::int32_t r) const {
    ConfUserRecord record;
    std::memcpy(&record, spm().data() + (r - 1) * 13, sizeof record);
    return record;
  }
  UserRecord userRecord(std::int32_t u) const {
    UserRecord record;
    std::memcpy(&record, users().data() + (u - 1) * 1024, sizeof record);
    return record;
  }

  static std::vector<testing::UserFields> threeUsers() {
    std::vector<testing::UserFields> users(3);
    users[0].name = "Ann Able";
    users[1].name = "Bob Baker";
    users[2].name = "Cy Cole";
    return users;
  }

  testing::DataSetScope bbs{threeUsers()};
};

TEST_F(ConfTallyTest, RecordNumbersGoRowByRow) {
  struct Case {
    std::uint16_t user;
    std::int16_t conference;
    std::int32_t record;
  };
  const Case cases[] = {{1, 1, 1}, {2, 1, 4}, {1, 3, 3}, {3, 2, 8},
                        {0, 1, 65535 * 3 + 1},  // user - 1 is taken as unsigned 16 bits
                        {65535, 3, 65534 * 3 + 3}};
  for (const Case& c : cases) EXPECT_EQ(confRecordNumber(c.user, c.conference), c.record) << c.user;
}

TEST_F(ConfTallyTest, AnAdjustmentClampsAtZeroAndSaturatesAbove) {
  struct Case {
    std::int16_t stored, delta, expected;
  };
  const Case cases[] = {{5, -7, 0},      {5, -5, 0},           {5, 2, 7},
                        {-3, 0, 0},      {32767, 1, 32767},    {32767, 32767, 32767},
                        {32000, 767, 32767}, {32000, 768, 32767}, {-32768, 32767, 0},
                        {-32768, -32768, 0}, {100, -1, 99}};
  for (const Case& c : cases) {
    std::vector<ConfUserRecord> records(9, confRecord(10, 0xFF));
    records[4] = confRecord(c.stored, 0xFF);  // user 2, conference 2
    writeSpm(records);
    adjustConfTally("Bob Baker", 2, c.delta);
    records[4] = confRecord(c.expected, 0x03);  // flag bits 2 to 7 are reserved
    EXPECT_EQ(spm(), testing::recordBytes(records)) << c.stored << " + " << c.delta;
  }
}

TEST_F(ConfTallyTest, AnEventCountsForBothUsersAndResetsTheReservedParts) {
  std::string file = users();
  UserRecord first = userRecord(1);
  first.tally.set(0xFFFFFFFFu);
  std::memset(first.userFlags, 0xFF, sizeof first.userFlags);
  std::memset(first.reserved, 0xAB, sizeof first.reserved);
  std::memset(first.unused452, 0xCD, sizeof first.unused452);
  std::memcpy(file.data(), &first, sizeof first);
  testing::writeFile(bbs / "MWORK/USERS.DAT", file);
  std::vector<ConfUserRecord> records(9, confRecord(10, 0xFF));
  records[5] = confRecord(32767, 0xFF);  // user 2, conference 3
  writeSpm(records);

  incrementTallies("ANN ABLE", "Bobby", 3);  // the second by alias

  UserRecord expected = first;
  expected.tally.set(0);  // wraps
  const std::uint8_t flags[10] = {0xFF, 0x03};
  std::memcpy(expected.userFlags, flags, sizeof flags);
  std::memset(expected.reserved, 0, sizeof expected.reserved);
  file.replace(0, 1024, reinterpret_cast<const char*>(&expected), 1024);
  EXPECT_EQ(users(), file);
  records[5] = confRecord(32767, 0x03);  // saturated, not wrapped to -32768
  EXPECT_EQ(spm(), testing::recordBytes(records));
  // At the other end a count goes up from the lowest value.
  records[5] = confRecord(-32768, 0xFF);
  writeSpm(records);
  incrementTallies("Nobody", "Bob Baker", 3);
  EXPECT_EQ(spmRecord(6).confTally.get(), -32767);

  // The halves are independent: a name in neither index skips its half only.
  incrementTallies("Nobody", "Cy Cole", 1);
  EXPECT_EQ(users(), file);
  EXPECT_EQ(spmRecord(7).confTally.get(), 11);
  incrementTallies("Cy Cole", "Nobody", 1);
  EXPECT_EQ(userRecord(3).tally.get(), 1u);
  EXPECT_EQ(spmRecord(7).confTally.get(), 11);
}

TEST_F(ConfTallyTest, AConferenceOutsideTheRangeChangesNoConferenceCounter) {
  indexInsert(usersIndexFile, "Zero", 0);
  const std::string spmBefore = spm();
  const std::int16_t outside[] = {0, 4, -1, 32767};
  for (std::int16_t conference : outside) {
    incrementTallies("Ann Able", "Bob Baker", conference);
    adjustConfTally("Bob Baker", conference, 1);
    adjustConfTallyForAll(conference, 1);
  }
  // The USERS.DAT half does not depend on the conference: it counted each time.
  EXPECT_EQ(userRecord(1).tally.get(), std::size(outside));
  const std::string usersBefore = users();
  incrementTallies("Zero", "Zero", 1);  // its record number would lie past every user's
  adjustConfTally("Zero", 1, 1);
  EXPECT_EQ(spm(), spmBefore);
  EXPECT_EQ(users(), usersBefore);
}

TEST(ConfTallyEmptyConferencesTest, AUserTallyCountsOnABbsWithoutConferences) {
  std::vector<testing::UserFields> users(2);
  users[0].name = "Ann Able";
  users[1].name = "Bob Baker";
  testing::DataSetScope bbs(users);  // MCONF.DAT is created empty
  openDataSet();
  ASSERT_EQ(conferenceCount, 0);
  indexInsert(usersIndexFile, "Ann Able", 1);
  indexInsert(usersIndexFile, "Bob Baker", 2);
  incrementTallies("Ann Able", "Bob Baker", 1);
  incrementTallies("Ann Able", "Bob Baker", 0);
  UserRecord first;
  std::memcpy(&first, testing::readFile(bbs / "MWORK/USERS.DAT").data(), sizeof first);
  EXPECT_EQ(first.tally.get(), 2u);
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/USERS.SPM"), 0);
}

TEST_F(ConfTallyTest, RecordsTheFilesDoNotHoldYet) {
  writeSpm({});  // a new BBS: USERS.SPM is empty
  adjustConfTally("Cy Cole", 2, 5);
  ASSERT_EQ(spm().size(), 8u * 13);  // extended up to record 8
  EXPECT_EQ(spm().substr(7 * 13), std::string(8, '\0') + "\x05" + std::string(4, '\0'));
  EXPECT_EQ(spm().substr(0, 7 * 13), std::string(7 * 13, '\0'));
  incrementTallies("Bob Baker", "Bobby", 1);
  EXPECT_EQ(spmRecord(4).confTally.get(), 1);

  // A user known to the index but beyond the end of USERS.DAT: no record to count in.
  indexInsert(usersIndexFile, "Dan Doe", 7);
  const std::string usersBefore = users();
  incrementTallies("Dan Doe", "Nobody", 1);
  EXPECT_EQ(users(), usersBefore);
}

TEST_F(ConfTallyTest, AnAdjustmentForAllGoesThroughEveryUserRecord) {
  std::vector<ConfUserRecord> records(9, confRecord(10, 0xFC));
  records[1] = confRecord(1, 0xFF);
  records[4] = confRecord(-5, 0xFF);
  writeSpm(std::vector<ConfUserRecord>(records.begin(), records.begin() + 7));  // user 3's row is short
  adjustConfTallyForAll(2, -2);
  records[1] = confRecord(0, 0x03);
  records[4] = confRecord(0, 0x03);
  records[7] = ConfUserRecord{};  // read as zero, written back
  records.resize(8);
  EXPECT_EQ(spm(), testing::recordBytes(records));

  testing::writeFile(bbs / "MWORK/USERS.DAT", "");  // no users, nothing to change
  const std::string before = spm();
  adjustConfTallyForAll(2, 5);
  EXPECT_EQ(spm(), before);
}

TEST_F(ConfTallyTest, EveryCounterChangeTakesItsFilesUpdateLockOnce) {
  testing::FakePlatform fake;
  ScopedPlatform scope(fake);
  incrementTallies("Ann Able", "Bob Baker", 1);  // USERS.DAT's and USERS.SPM's
  adjustConfTally("Bob Baker", 1, 3);
  adjustConfTallyForAll(1, 1);  // one per user
  EXPECT_EQ(fake.updateLocks, 2 + 1 + 3);
  EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(ConfTallyTest, ACounterThatCannotBeChangedIsReported) {
  struct Case {
    const char* what;
    bool refuseLocks;
    std::size_t shortWrite;
  };
  for (const Case c : {Case{"a lock kept by another node", true, 0}, Case{"a failed write", false, 1}}) {
    SCOPED_TRACE(c.what);
    testing::FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.refuseEveryLock = c.refuseLocks;
    fake.shortWrite = c.shortWrite;
    EXPECT_FALSE(incrementUserTallies(1, 0, 1));
    fake.writes = 0;
    EXPECT_FALSE(adjustUserConfTally(2, 1, 1));
    fake.writes = 0;
    EXPECT_EQ(adjustConfTallyForAll(1, 1), 1);  // the first user's, and none after it
    fake.writes = 0;
    // With every lock refused the names are not found at all, which counts nothing.
    if (!c.refuseLocks) {
      EXPECT_FALSE(incrementTallies("Ann Able", "Bob Baker", 1));
    }
  }
  // Nothing to count is no failure: no user, a user beyond USERS.DAT, no such conference.
  EXPECT_TRUE(incrementUserTallies(0, 0, 1));
  EXPECT_TRUE(incrementUserTallies(7, 0, 1));
  EXPECT_TRUE(adjustUserConfTally(2, 4, 1));
  EXPECT_EQ(adjustConfTallyForAll(4, 1), 0);
  EXPECT_TRUE(adjustConfTally("Nobody", 1, 1));
}

// --- several nodes counting at once ----------------------------------------------

constexpr int kCounters = 8;
constexpr int kEventsEach = testing::linuxOrWine(500, 100);

// Each node names the users by entries of its own (two nodes reading one index slot
// at once would make one of them wait a second for its lock); they all count for
// user 1 and, in conference 2, for user 2.
KORVA_CHILD_MAIN(tallyCounter) {
  const std::string node = args[1];
  testing::openDataSetInTurn(args[0], std::stoi(node), kCounters);
  for (int i = 0; i < kEventsEach; ++i) {
    incrementTallies("Ann " + node, "Bob " + node, 2);
    adjustConfTally("Bob " + node, 2, 1);
  }
  return 0;
}

TEST_F(ConfTallyTest, NodesCountingAtOnceLoseNoEvent) {
  for (int node = 0; node < kCounters; ++node) {
    indexInsert(usersIndexFile, "Ann " + std::to_string(node), 1);
    indexInsert(aliasIndexFile, "Bob " + std::to_string(node), 2);
  }
  std::vector<testing::ChildId> children;
  for (int node = 0; node < kCounters; ++node)
    children.push_back(testing::spawnChild("tallyCounter", {bbs.dir().path(), std::to_string(node)}));
  for (testing::ChildId pid : children) EXPECT_EQ(testing::waitChild(pid), 0);

  EXPECT_EQ(userRecord(1).tally.get(), std::uint32_t{kCounters * kEventsEach});
  EXPECT_EQ(spmRecord(5).confTally.get(), 10 + 2 * kCounters * kEventsEach);
  EXPECT_EQ(userRecord(2).tally.get(), 0u);
  EXPECT_EQ(spmRecord(4).confTally.get(), 10);
}

}  // namespace
}  // namespace korva
