// The two passes on several threads, run in child processes on a BBS large enough
// to be threaded, against the same passes on one thread.
#include "tool/user_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/wait_notice.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/forwarding_platform.hpp"
#include "tool/report.hpp"
#include "tool/sort_table.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::UserFields;

constexpr int kUsers = 3000;  // enough for korva to thread its passes
static_assert(kUsers >= kThreadedPassUsers);

// Users whose names cover the sort cases, with repeated names and distinct fields.
std::vector<UserFields> manyUsers() {
  const char* const firsts[] = {"Ann", "bob", "Cal", "Dee", "\xC4ke", "", "Al Q"};
  const char* const lasts[] = {"Smith", "Smithers", "Jones", "", "\xC5ngstr\xF6m", "zed"};
  std::vector<UserFields> users;
  for (int i = 0; i < kUsers; ++i) {
    const std::string n = std::to_string(i);
    UserFields u;
    u.name = std::string(firsts[i % 7]) + "  " + lasts[(i / 7) % 6] + (i % 5 == 0 ? "" : " " + n);
    u.alias = i % 3 ? "Alias " + n : "";
    u.address1 = n + " Long Road";
    u.city = "City " + std::to_string(i % 97);
    u.zip = std::to_string(10000 + i);
    u.securityLevel = static_cast<std::int16_t>(i % 600 - 300);
    users.push_back(u);
  }
  return users;
}

// A platform that records pauses instead of sleeping, from any thread; `onPause`
// is called with the number of pauses so far.
struct UnsleptPlatform : ForwardingPlatform {
  std::atomic<int> pauses{0};
  std::function<void(int)> onPause;
  void pause(unsigned) override {
    const int n = ++pauses;
    if (onPause) onPause(n);
  }
};

// The record number at table position `at` of the sorted table.
std::int32_t recordAt(const SortTable& table, std::int32_t at) {
  return static_cast<std::int32_t>(table.entries[at].userNumber);
}

// The blocks of a listing, each up to and with its ruled line.
std::vector<std::string> blocksOf(const std::string& listing) {
  const std::string ruled = std::string(70, '\xCD') + "\r\n";
  std::vector<std::string> blocks;
  for (std::size_t at = 0, end; (end = listing.find(ruled, at)) != std::string::npos; at = end + ruled.size())
    blocks.push_back(listing.substr(at, end + ruled.size() - at));
  return blocks;
}

// args: the BBS, the threads, then what another node does:
//   "lock-users A B"   it holds records A and B for good, from the start;
//   "lock-listed P Q"  it locks the records at table positions P and Q between the passes
//                      (their numbers are printed first);
//   "hold-listed P"    it locks the record at table position P between the passes and
//                      lets go once this node has waited out one round of retries;
//   "keep-listed P"    it locks the record at table position P between the passes for
//                      good (its number is printed first), and the pauses taken are
//                      printed at the end of the program;
//   "rename-listed P"  it renames the user at table position P between the passes.
// Prints the pauses taken at the end, and tells long waits on standard error.
KORVA_CHILD_MAIN(passesOnThreads) {
  static UnsleptPlatform os;
  static ScopedPlatform scope(os);
  waitHandler = [](const char* notice) { std::fprintf(stderr, "%s\n", notice); };
  mainNodePath = args.at(0) + kNativeSeparator;
  const int threads = std::stoi(args.at(1));
  const std::string what = args.size() > 2 ? args[2] : "";
  const std::string users = args.at(0) + "/MWORK/USERS.DAT";
  const auto argument = [&](std::size_t i) { return std::stoi(args.at(i)); };
  std::optional<testing::HelperProcess> other;
  const auto lock = [&](std::int32_t n) {
    if (!other->lock(std::uint64_t(n - 1) * 1024, 1024)) std::exit(2);
  };
  if (!what.empty()) {
    other.emplace();
    if (other->open(users, "r+b", kDenyNone) != "ok") return 2;
  }
  if (what == "lock-users") {
    lock(argument(3));
    lock(argument(4));
  }

  openDataSet();
  openUsersDat(usersFile);
  std::optional<WorkerPool> pool;
  if (threads > 1) pool.emplace(threads);
  const SortTable table = buildSortTable(pool ? &*pool : nullptr);

  if (what == "lock-listed") {
    const std::int32_t first = recordAt(table, argument(3)), second = recordAt(table, argument(4));
    std::printf("locked %d %d\n", first, second);
    lock(first);
    lock(second);
  } else if (what == "keep-listed") {
    const std::int32_t n = recordAt(table, argument(3));
    std::printf("locked %d\n", n);
    lock(n);
    std::atexit([] { std::printf("pauses %d\n", os.pauses.load()); });
  } else if (what == "hold-listed") {
    const std::int32_t n = recordAt(table, argument(3));
    lock(n);
    os.onPause = [&other, n](int pauses) {
      if (pauses == 65) other->unlock(std::uint64_t(n - 1) * 1024, 1024);
    };
  } else if (what == "rename-listed") {
    const UserRecord user = testing::makeUserRecord({"Zed Renamed", "New Alias", "", "", "New City", "", "", "", "", 10});
    std::fstream file(users, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(recordAt(table, argument(3)) - 1) * 1024);
    file.write(reinterpret_cast<const char*>(&user), sizeof user);
    if (!file.flush()) return 2;
  }
  writeReport(table, pool ? &*pool : nullptr);
  std::printf("pauses %d\n", os.pauses.load());
  return 0;
}

class UserPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirectoryForAll(bbs);
    testing::makeDirectoryForAll(cwd);
    testing::makeBbs(bbs, manyUsers());
  }
  testing::ProgramResult passes(int threads, const std::vector<std::string>& what = {}) {
    std::vector<std::string> argv = {testing::testBinary(), testing::childFlag(), "passesOnThreads", bbs,
                                     std::to_string(threads)};
    argv.insert(argv.end(), what.begin(), what.end());
    return testing::runProgram(argv, cwd);
  }
  std::string listing() const { return testing::readFile(cwd + "/USER.LST"); }
  std::string unreadable(const std::string& n) const {
    return "Unable to read record " + n + " of " + upperCased(bbs + kNativeSeparator + "MWORK" + kNativeSeparator) +
           "USERS.DAT\n";
  }

  testing::TempDir dir;
  std::string bbs = dir / "bbs";
  std::string cwd = dir / "run";
};

TEST_F(UserPassTest, ThreadsListExactlyWhatOneThreadLists) {
  ASSERT_EQ(passes(1).output, "pauses 0\n");
  const std::string alone = listing();
  ASSERT_EQ(blocksOf(alone).size(), std::size_t{kUsers});
  for (int threads : {2, 3, 4}) {  // 3: shares of unequal length
    EXPECT_EQ(passes(threads).output, "pauses 0\n") << threads;
    EXPECT_TRUE(listing() == alone) << threads;
  }
  // And korva itself, which spreads this BBS over its threads.
  const testing::ProgramResult r = testing::runProgram({KORVA_BINARY, bbs}, cwd);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(listing() == alone);
}

// The share of a later thread meets its locked record first, but the record reported
// is the first in pass order: by user number in the first pass (shares of 750 users:
// 1499 ends the second, 2252 begins the fourth), by table position in the listing
// pass (127 ends the first share of its first round of four pieces of 128, 384
// begins the last).
// Either way the old listing stays as it was.
TEST_F(UserPassTest, TheFirstRecordInPassOrderThatCannotBeReadIsReported) {
  testing::writeFile(cwd + "/USER.LST", "old listing");
  const auto oldListingKept = [&] {
    return listing() == "old listing" && testing::directoryNames(cwd) == std::vector<std::string>{"USER.LST"};
  };
  for (int threads : {1, 4}) {
    testing::ProgramResult r = passes(threads, {"lock-users", "2252", "1499"});
    EXPECT_EQ(r.output, unreadable("1499")) << threads;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oldListingKept()) << threads;

    r = passes(threads, {"lock-listed", "384", "127"});
    const std::string locked = r.output.substr(0, r.output.find('\n') + 1);
    const std::string first = locked.substr(locked.rfind(' ') + 1, locked.size() - locked.rfind(' ') - 2);
    EXPECT_EQ(r.output, locked + unreadable(first)) << threads;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oldListingKept()) << threads;
  }
}

// A record locked for good is reported after three rounds of 60 pauses, on threads
// as on one: the round the share's thread waited counts as the first. The wait is
// told once.
TEST_F(UserPassTest, ARecordLockedForGoodIsReportedAfterThreeRoundsOnThreadsToo) {
  for (int threads : {1, 4}) {
    const testing::ProgramResult r = passes(threads, {"keep-listed", "300"});
    const std::string locked = r.output.substr(0, r.output.find('\n') + 1);
    const std::string n = locked.substr(7, locked.size() - 8);
    EXPECT_EQ(r.output, locked + unreadable(n) + "pauses 180\n") << threads;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "waiting for record " + n + " of " + upperCased(bbs + kNativeSeparator + "MWORK" +
                                                                        kNativeSeparator + "USERS.DAT") +
                            ", locked by another process\n")
        << threads;
  }
}

// A record whose lock comes free while this node waits in a later round is listed
// in its place: one round of 60 pauses in the share's thread, five more in turn.
TEST_F(UserPassTest, ARecordThatComesFreeInALaterRoundIsListedInItsPlace) {
  ASSERT_EQ(passes(1).status, 0);
  const std::string expected = listing();
  for (int threads : {1, 4}) {
    const testing::ProgramResult r = passes(threads, {"hold-listed", "300"});
    EXPECT_EQ(r.output, "pauses 65\n") << threads;
    EXPECT_TRUE(listing() == expected) << threads;
  }
}

// The listing shows each record as the listing pass reads it: a user renamed by
// another node between the passes is listed with the new content, at the place of
// the old name.
TEST_F(UserPassTest, ARecordChangedBetweenThePassesIsListedNewAtItsOldPlace) {
  ASSERT_EQ(passes(1).status, 0);
  const std::vector<std::string> before = blocksOf(listing());
  for (int threads : {1, 4}) {
    testing::makeBbs(bbs, manyUsers());
    ASSERT_EQ(passes(threads, {"rename-listed", "1000"}).status, 0);
    const std::vector<std::string> after = blocksOf(listing());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i == 1000) continue;
      EXPECT_EQ(after[i], before[i]) << i;
    }
    const std::string number = before[1000].substr(0, before[1000].find("  Security"));
    EXPECT_EQ(after[1000].rfind(number + "  Security level:   10\r\nName:     Zed Renamed  ", 0), 0u) << after[1000];
    EXPECT_NE(after[1000].find("City:     New City  "), std::string::npos);
  }
}

TEST(PassThreadsTest, OneThreadWithoutSharingOrForASmallBbs) {
  shareInstalled = 0;
  EXPECT_EQ(passThreads(65535), 1);
  shareInstalled = 1;
  EXPECT_EQ(passThreads(kThreadedPassUsers - 1), 1);
  EXPECT_EQ(passThreads(0), 1);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(passThreads(kThreadedPassUsers), std::clamp(cores, 1, kMaxPassThreads));
  EXPECT_EQ(passThreads(65535), std::clamp(cores, 1, kMaxPassThreads));
  shareInstalled = 0;
}

}  // namespace
}  // namespace korva
