#include "userdb/conf_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/forwarding_platform.hpp"
#include "userdb/conf_tally.hpp"

namespace korva {
namespace {

using Outcome = ConferenceAdd::Outcome;

// Counts every write and every removal of a file, and dies (or fails) at the one
// numbered `at`, counted from 1: a program killed, or a disk that failed, at that step.
class StepPlatform : public ForwardingPlatform {
 public:
  std::size_t at = 0;
  bool die = true;
  std::size_t steps = 0;

  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length, std::uint64_t offset) override {
    return stop() ? 0 : target().writeAt(stream, buffer, length, offset);
  }
  bool removeFile(const char* path) override { return !stop() && target().removeFile(path); }

 private:
  bool stop() {
    if (++steps != at) return false;
    if (die) testing::dieNow();
    return true;
  }
};

constexpr std::size_t kRecord = sizeof(ConfUserRecord);

// Three users in two conferences, the last row short (user 3 has no counter in
// conference 2 yet). Every byte of every record is its own, so that a record moved
// whole, and nothing else, is seen.
class ConfLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < 5 * kRecord; ++i) spmBefore += static_cast<char>(i + 1);
    mconfBefore = std::string(1024, 'a') + std::string(1024, 'b');
    writeFiles();
  }
  void writeFiles() const {
    testing::writeFile(bbs / "MWORK/MCONF.DAT", mconfBefore);
    testing::writeFile(bbs / "MWORK/USERS.SPM", spmBefore);
  }
  std::string spm() const { return testing::readFile(bbs / "MWORK/USERS.SPM"); }
  std::string mconf() const { return testing::readFile(bbs / "MWORK/MCONF.DAT"); }
  bool journalThere() const { return testing::pathExists(bbs / "MWORK/CONFADD.JNL"); }

  // USERS.SPM laid out for `after` conferences: user u's counter in conference k where it was.
  std::string spmFor(std::size_t after) const {
    std::string out(3 * after * kRecord, '\0');
    for (std::size_t u = 0; u < 3; ++u)
      for (std::size_t k = 0; k < 2; ++k)
        if (u * 2 + k < 5) out.replace((u * after + k) * kRecord, kRecord, spmBefore.substr((u * 2 + k) * kRecord, kRecord));
    return out;
  }
  std::string mconfFor(std::size_t after) const { return mconfBefore + std::string((after - 2) * 1024, '\0'); }

  ConferenceAdd add(std::int32_t count) {
    EXPECT_EQ(openDataSetFor(DataSetAccess::exclusive), nullptr);
    const ConferenceAdd added = addConferences(count);
    closeDataSet();
    return added;
  }

  testing::DataSetScope bbs{std::vector<testing::UserFields>(3)};
  std::string spmBefore, mconfBefore;
};

TEST_F(ConfLayoutTest, AnAddMovesEveryUsersRowAndKeepsEveryCounter) {
  const ConferenceAdd added = add(3);
  EXPECT_EQ(added.outcome, Outcome::added);
  EXPECT_EQ(added.before, 2);
  EXPECT_EQ(added.after, 5);
  EXPECT_EQ(added.rows, 3);
  EXPECT_EQ(conferenceCount, 5);
  EXPECT_EQ(spm(), spmFor(5));
  EXPECT_EQ(mconf(), mconfFor(5));
  EXPECT_FALSE(journalThere());
  // Where the counters lie now is where the counter operations look for them.
  for (std::uint16_t u = 1; u <= 3; ++u)
    for (std::int16_t k = 1; k <= 2; ++k)
      if ((u - 1) * 2 + k <= 5) {
        EXPECT_EQ(spm().substr((confRecordNumber(u, k) - 1) * kRecord, kRecord),
                  spmBefore.substr(((u - 1) * 2 + k - 1) * kRecord, kRecord));
      }
}

TEST_F(ConfLayoutTest, ConferencesAddedToNoneNeedNoRows) {
  mconfBefore.clear();
  spmBefore.clear();
  writeFiles();
  const ConferenceAdd added = add(2);
  EXPECT_EQ(added.outcome, Outcome::added);
  EXPECT_EQ(added.rows, 0);
  EXPECT_EQ(mconf(), std::string(2048, '\0'));
  EXPECT_EQ(spm(), "");  // counters never written read as zero
}

TEST_F(ConfLayoutTest, AnAddThatCannotBeMadeChangesNothing) {
  struct Case {
    const char* what;
    std::string mconf, spm;
    std::int32_t count;
    Outcome outcome;
    const char* file;
  } cases[] = {
      {"MCONF.DAT ends in part of a record", mconfBefore + "x", spmBefore, 1, Outcome::notWhole, "MCONF.DAT"},
      {"USERS.SPM ends in part of a record", mconfBefore, spmBefore + "x", 1, Outcome::notWhole, "USERS.SPM"},
      {"counters but no conference", "", spmBefore, 1, Outcome::unknownLayout, "USERS.SPM"},
      {"more than 32767 conferences", mconfBefore, spmBefore, 32766, Outcome::tooMany, "MCONF.DAT"},
  };
  for (const Case& c : cases) {
    testing::writeFile(bbs / "MWORK/MCONF.DAT", c.mconf);
    testing::writeFile(bbs / "MWORK/USERS.SPM", c.spm);
    const ConferenceAdd added = add(c.count);
    EXPECT_EQ(added.outcome, c.outcome) << c.what;
    EXPECT_EQ(added.file, bbs / (std::string("MWORK/") + c.file)) << c.what;
    EXPECT_EQ(mconf(), c.mconf) << c.what;
    EXPECT_EQ(spm(), c.spm) << c.what;
    EXPECT_FALSE(journalThere()) << c.what;
  }
}

KORVA_CHILD_MAIN(conferenceAdderDying) {
  mainNodePath = args.at(0);
  if (openDataSetFor(DataSetAccess::exclusive) != nullptr) return 2;
  StepPlatform dying;
  dying.at = std::stoul(args.at(1));
  ScopedPlatform scope(dying);
  return addConferences(3).outcome == Outcome::added ? 0 : 3;
}

TEST_F(ConfLayoutTest, AKillAtAnyWriteLeavesEitherNothingChangedOrAnAddTheNextOneFinishes) {
  std::size_t kills = 0;
  for (std::size_t step = 1;; ++step) {
    writeFiles();
    const int status = testing::waitChild(testing::spawnChild("conferenceAdderDying", {bbs / "", std::to_string(step)}));
    if (status == 0) break;  // the add got to its end before that step
    ASSERT_EQ(status, -1) << "step " << step;
    ++kills;
    std::int32_t before = 0, after = 0;
    const bool unfinished = unfinishedConferenceAdd(&before, &after);
    if (!unfinished) {
      EXPECT_EQ(mconf(), mconfBefore) << "step " << step;
      EXPECT_EQ(spm(), spmBefore) << "step " << step;
    } else {
      EXPECT_EQ(before, 2);
      EXPECT_EQ(after, 5);
    }
    // The same add run again leaves the BBS as one add that was never cut short.
    const ConferenceAdd again = add(3);
    EXPECT_EQ(again.outcome, unfinished ? Outcome::finished : Outcome::added) << "step " << step;
    EXPECT_EQ(again.after, 5) << "step " << step;
    EXPECT_EQ(spm(), spmFor(5)) << "step " << step;
    EXPECT_EQ(mconf(), mconfFor(5)) << "step " << step;
    EXPECT_FALSE(journalThere()) << "step " << step;
  }
  // The journal's header, three rows and its mark; three rows in place; MCONF.DAT; the removal.
  EXPECT_EQ(kills, 10u);
}

TEST_F(ConfLayoutTest, AFailedWriteBeforeTheMarkChangesNothingAndOneAfterItIsFinishedNextTime) {
  for (const std::size_t step : {2u, 5u, 7u}) {
    writeFiles();
    ASSERT_EQ(openDataSetFor(DataSetAccess::exclusive), nullptr);
    ConferenceAdd failed;
    {
      StepPlatform failing;
      failing.at = step;
      failing.die = false;
      ScopedPlatform scope(failing);
      failed = addConferences(3);
    }
    closeDataSet();
    EXPECT_EQ(failed.outcome, Outcome::failed) << step;
    // Steps 1 to 5 write the journal, 5 marking it whole; step 7 a row in place.
    const bool marked = step > 5;
    EXPECT_EQ(failed.file, bbs / (marked ? "MWORK/USERS.SPM" : "MWORK/CONFADD.JNL")) << step;
    if (!marked) {
      EXPECT_EQ(mconf(), mconfBefore) << step;
      EXPECT_EQ(spm(), spmBefore) << step;
      EXPECT_FALSE(journalThere()) << step;
    }
    std::int32_t before = 0, after = 0;
    EXPECT_EQ(unfinishedConferenceAdd(&before, &after), marked) << step;
    const ConferenceAdd next = add(1);
    EXPECT_EQ(next.outcome, marked ? Outcome::finished : Outcome::added) << step;
    EXPECT_EQ(spm(), spmFor(marked ? 5 : 3)) << step;
    EXPECT_EQ(mconf(), mconfFor(marked ? 5 : 3)) << step;
  }
}

}  // namespace
}  // namespace korva
