// bbsdata's passes over whole files (check, index rebuild, users list, stats) read
// each file in a few large runs, each under one shared lock, not a lock per record:
// on a network file system every lock is a round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/help.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"

namespace korva {
namespace {

// Runs a bbsdata command in this process on a platform that counts the record and
// region locks: args are the BBS, the file to write "locks longest" into (the number
// of locks and the length of the longest), the command's words ("index rebuild"), then
// its arguments and its options as "--format=csv".
KORVA_CHILD_MAIN(countBbsdataLocks) {
  testing::FakePlatform fake;
  ScopedPlatform scope(fake);
  bbsdata::setDirectories(args.at(0), ".");
  bbsdata::Invocation in;
  for (std::size_t i = 3; i < args.size(); ++i)
    if (args[i].rfind("--", 0) == 0)
      in.options[args[i].substr(0, args[i].find('='))] = args[i].substr(args[i].find('=') + 1);
    else
      in.positional.push_back(args[i]);
  for (const bbsdata::Command* c : bbsdata::allCommands()) {
    if (args.at(2) != c->words) continue;
    const int status = c->run(in);
    std::uint64_t longest = 0;
    for (const testing::RegionCall& lock : fake.locks) longest = std::max(longest, lock.length);
    testing::writeFile(args.at(1), std::to_string(fake.locks.size()) + " " + std::to_string(longest));
    return status;
  }
  return 99;
}

TEST(WholeFilePassTest, EachFileIsReadInAFewRunsNotALockPerRecord) {
  testing::TempDir dir;
  const std::string bbs = dir / "bbs";
  const auto bbsdata = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BBSDATA_BINARY, "-m", bbs};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProgram(argv, dir.path());
  };
  ASSERT_EQ(bbsdata({"init"}).status, 0);
  constexpr int kUsers = 3000;  // three runs of USERS.DAT; each index is five
  std::vector<UserRecord> users;
  for (int u = 1; u <= kUsers; ++u) {
    testing::UserFields f;
    f.name = "User " + std::to_string(u);
    f.alias = "Alias " + std::to_string(u);
    users.push_back(testing::makeUserRecord(f));
  }
  testing::writeFile(dir / "bbs/MWORK/USERS.DAT", testing::recordBytes(users));
  ASSERT_EQ(bbsdata({"index", "rebuild", "users"}).status, 0);
  ASSERT_EQ(bbsdata({"index", "rebuild", "alias"}).status, 0);

  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"index rebuild", "users"}, {"users list", "--format=csv"}, {"stats"}};
  for (const std::vector<std::string>& command : commands) {
    const std::string counts = dir / "counts";
    std::vector<std::string> argv = {testing::testBinary(), testing::childFlag(), "countBbsdataLocks", bbs, counts};
    argv.insert(argv.end(), command.begin(), command.end());
    const testing::ProgramResult r = testing::runProgram(argv, dir.path());
    ASSERT_EQ(r.status, 0) << command[0] << ": " << r.errors;
    std::size_t locks = 0, longest = 0;
    std::istringstream(testing::readFile(counts)) >> locks >> longest;
    // Against 3,000 records of USERS.DAT and 2 x 65,521 slots of the indexes.
    EXPECT_LE(locks, 20u) << command[0];
    // A run of about a mebibyte keeps a writer of one of its records waiting no longer than one read.
    EXPECT_LE(longest, 1u << 20) << command[0];
  }
}

}  // namespace
}  // namespace korva
