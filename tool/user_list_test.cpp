// The tool end to end, run as a separate process on temporary BBS directories.
#include "tool/user_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"
#include "testing/listing_fixture.hpp"
#ifndef _WIN32
#include "testing/restrictions.hpp"
#endif
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::goldenUsers;
using testing::ProgramResult;

ProgramResult korva(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged = false) {
  return testing::runKorva(args, cwd, unprivileged);
}

std::string golden() { return testing::goldenListing(); }

class UserListTest : public testing::ListingTest {};

TEST_F(UserListTest, WritesTheGoldenListing) {
  testing::makeBbs(bbs, goldenUsers());
  const ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
  EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"});  // no new file left beside it
}

TEST_F(UserListTest, ReadsABbsCopiedWithLowerCaseNames) {
  testing::makeBbs(bbs, goldenUsers());
  std::filesystem::rename(bbs + "/SYSDAT1.DAT", bbs + "/sysdat1.dat");
  std::filesystem::rename(bbs + "/MWORK/USERS.DAT", bbs + "/MWORK/users.dat");
  std::filesystem::rename(bbs + "/MWORK", bbs + "/mwork");
  const ProgramResult r = korva({bbs + "/"}, cwd);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
#ifndef _WIN32  // Windows names ignore case: there the two spellings are one directory
  EXPECT_FALSE(testing::pathExists(bbs + "/MWORK"));  // no second directory
#endif
  EXPECT_TRUE(testing::pathExists(bbs + "/mwork/MCONF.DAT"));
}

#ifndef _WIN32
// The Windows program under Wine and the Linux one write the same USER.LST, byte
// for byte, from a BBS copied from DOS with lower-case names and typed as a DOS path.
TEST_F(UserListTest, TheWindowsProgramWritesTheSameListing) {
  std::vector<std::string> windowsKorva = testing::windowsProgram("tool/korva.exe");
  if (windowsKorva.empty()) GTEST_SKIP() << "no Windows build: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  testing::makeBbs(bbs, goldenUsers());
  std::filesystem::rename(bbs + "/SYSDAT1.DAT", bbs + "/sysdat1.dat");
  std::filesystem::rename(bbs + "/MWORK/USERS.DAT", bbs + "/MWORK/users.dat");
  std::filesystem::rename(bbs + "/MWORK", bbs + "/mwork");
  windowsKorva.push_back("..\\bbs");
  const ProgramResult windows = testing::runProgram(windowsKorva, cwd);
  EXPECT_EQ(windows.status, 0) << windows.output;
  EXPECT_EQ(windows.output, "");
  const std::string other = dir / "linux";
  testing::makeDirectoryForAll(other);
  const ProgramResult linux = korva({"../bbs"}, other);
  EXPECT_EQ(linux.status, 0) << linux.output;
  const std::string listing = testing::readFile(cwd + "/USER.LST");
  EXPECT_EQ(testing::firstDifference(listing, testing::readFile(other + "/USER.LST")), "");
  EXPECT_EQ(testing::firstDifference(listing, golden()), "");
}
#endif

TEST_F(UserListTest, MessagesAndExitStatuses) {
  testing::makeDirectoryForAll(dir / "empty");
  const std::string sep(1, kNativeSeparator);  // appended to a typed directory: '/' on Linux, '\\' on Windows
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
  } cases[] = {
      {{}, "Proper usage is KORVA PathToMainNode\n", 1},
      {{dir / "empty"}, "SYSDAT1.DAT does not exist in the " + (dir / "empty") + sep + " directory\n", 1},
      {{dir.path() + "/empty/"}, "SYSDAT1.DAT does not exist in the " + dir.path() + "/empty/ directory\n", 1},
      {{dir / "empty\\"}, "SYSDAT1.DAT does not exist in the " + (dir / "empty") + "\\ directory\n", 1},
      {{dir / "nowhere/at/all"}, "SYSDAT1.DAT does not exist in the " + (dir / "nowhere/at/all") + sep + " directory\n", 1},
      {{"."}, "SYSDAT1.DAT does not exist in the ." + sep + " directory\n", 1},
      {{"c:\\bbs", "second", "third"}, "SYSDAT1.DAT does not exist in the c:\\bbs" + sep + " directory\n", 1},
  };
  for (const Case& c : cases) {
    const ProgramResult r = korva(c.args, cwd);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status) << c.output;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd));  // nothing opened, created or written

  const ProgramResult help = korva({"--help"}, cwd);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: korva PathToMainNode"), std::string::npos);
  const ProgramResult version = korva({"--version"}, cwd);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("korva ", 0), 0u);
}

TEST_F(UserListTest, TheUsageMessageComesEvenBesideACompleteBbs) {
  testing::makeBbs(cwd, goldenUsers());
  EXPECT_EQ(korva({}, cwd).output, "Proper usage is KORVA PathToMainNode\n");
}

TEST_F(UserListTest, ARelativePathAndAFreshMworkWorkAndCreateTheMissingFiles) {
  testing::writeFile(cwd + "/SYSDAT1.DAT", std::string(4096, '\0'));
  testing::makeDirectoryForAll(cwd + "/MWORK");
  const ProgramResult r = korva({"."}, cwd);
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX",
                           "ALIAS.IDX"})
    EXPECT_EQ(testing::fileLengthAt(cwd + "/MWORK/" + name), 0) << name;
  EXPECT_EQ(testing::fileLengthAt(cwd + "/USER.LST"), 0);  // zero users: an empty listing
}

TEST_F(UserListTest, AMissingMworkEndsWithTheFatalMessage) {
  testing::writeFile(bbs + "/SYSDAT1.DAT", std::string(4096, '\0'));
  const ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Unable to open: " + upperCased(dir / "bbs/MWORK/MCONF.DAT"));
  EXPECT_FALSE(testing::pathExists(cwd + "/USER.LST"));
}

TEST_F(UserListTest, AnExistingListingIsReplacedNotAppendedTo) {
  testing::makeBbs(bbs, goldenUsers());
  testing::writeFile(cwd + "/USER.LST", std::string(100000, 'o'));
  EXPECT_EQ(korva({bbs}, cwd).status, 0);
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
}

TEST_F(UserListTest, AListingThatCannotBeWrittenIsReported) {
  testing::makeBbs(bbs, goldenUsers());
  // Unwritable: USER.LST is a directory.
  testing::makeDirectoryForAll(cwd + "/USER.LST");
  ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.output, "Can't open USER.LST for writing!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"});
}

TEST_F(UserListTest, AListingThatFileModesForbidIsLeftUntouched) {
#ifdef _WIN32
  GTEST_SKIP() << "the case needs a user whom file modes bind, which only the Linux tests drop to";
#endif
  // Run as a user whom file modes bind, in a place that user can reach.
  testing::UnprivilegedPlace place;
  if (!place.ok()) GTEST_SKIP() << "no directory that an unprivileged user can reach";
  const std::string program = place.copyProgram(KORVA_BINARY);
  const std::string bbsHere = place / "bbs";
  testing::makeDirectoryForAll(bbsHere);
  testing::makeBbs(bbsHere, goldenUsers());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbsHere))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  using std::filesystem::perms;
  struct Case {
    const char* name;
    perms listing, directory;
  } cases[] = {
      {"a read-only USER.LST", perms::owner_read | perms::group_read | perms::others_read, perms::all},
      // A writable USER.LST in a directory that takes no new file: the listing could
      // not be put in place whole, so it is not written at all.
      {"a directory that takes no new file", perms::all, perms::owner_read | perms::owner_exec |
                                                              perms::group_read | perms::group_exec |
                                                              perms::others_read | perms::others_exec},
  };
  for (const Case& c : cases) {
    const std::string run = place / "run";
    testing::makeDirectoryForAll(run);
    testing::writeFile(run + "/USER.LST", "old listing");
    std::filesystem::permissions(run + "/USER.LST", c.listing);
    std::filesystem::permissions(run, c.directory);
    const ProgramResult r = testing::runProgram({program, bbsHere}, run, /*unprivileged=*/true);
    EXPECT_EQ(r.output, "Can't open USER.LST for writing!\n") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(testing::readFile(run + "/USER.LST"), "old listing") << c.name;
    EXPECT_EQ(testing::directoryNames(run), std::vector<std::string>{"USER.LST"}) << c.name;
    std::filesystem::permissions(run, perms::all);
    std::filesystem::remove_all(run);
  }
}

// Another user's USER.LST that file modes let this user write, in a sticky directory
// (as /tmp is), cannot be renamed over: it is written in place, and stays his.
#ifndef _WIN32
TEST_F(UserListTest, AnotherUsersListingInAStickyDirectoryIsWrittenInPlace) {
  testing::UnprivilegedPlace place;
  if (!place.ok() || !place.separateUser()) GTEST_SKIP() << "the case needs two users (run as root)";
  const std::string program = place.copyProgram(KORVA_BINARY);
  const std::string bbsHere = place / "bbs";
  testing::makeDirectoryForAll(bbsHere);
  testing::makeBbs(bbsHere, goldenUsers());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbsHere))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  const std::string run = place / "run";
  testing::makeDirectoryForAll(run);
  std::filesystem::permissions(run, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  testing::writeFile(run + "/USER.LST", "old listing");
  std::filesystem::permissions(run + "/USER.LST", std::filesystem::perms::all);
  const ProgramResult r = testing::runProgram({program, bbsHere}, run, /*unprivileged=*/true);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testing::readFile(run + "/USER.LST"), testing::goldenListing());
  EXPECT_TRUE(testing::ownedByThisUser(run + "/USER.LST"));
  EXPECT_EQ(testing::directoryNames(run), std::vector<std::string>{"USER.LST"});
}
#endif

// Runs the tool in this process, as `korva` with `args`.
int runUserListWith(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"korva"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return runUserList(static_cast<int>(words.size()), argv.data());
}

// A platform on which the locks of user records (and only those) are refused,
// with `how`, and whose waits are not slept.
struct UserLocksRefused : testing::FakePlatform {
  explicit UserLocksRefused(LockResult how) { refuseLocksWith = how; }
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    if (length == sizeof(UserRecord)) return refuseLocksWith;
    return FakePlatform::lockRegion(stream, offset, length, kind);
  }
};

// The tool in a child process on which no user record can be locked: args[0] says why.
KORVA_CHILD_MAIN(listWithUserLocksRefused) {
  static UserLocksRefused fake(args[0] == "conflict" ? LockResult::conflict : LockResult::notSupported);
  static ScopedPlatform scope(fake);
  return runUserListWith({args.begin() + 1, args.end()});
}

TEST_F(UserListTest, ARecordThatCannotBeReadInTheFirstPassIsReportedWithItsFile) {
  testing::makeBbs(bbs, goldenUsers());
  testing::writeFile(cwd + "/USER.LST", "old listing");
  const std::string users = upperCased(dir / "bbs/MWORK/USERS.DAT");
  struct Case {
    const char* why;
    std::string output;
  } cases[] = {
      {"conflict", "Unable to read record 1 of " + users + "\n"},
      {"notSupported", "The file system holding " + users + " does not support the byte-range locks that nodes need\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r =
        testing::runProgram({testing::testBinary(), testing::childFlag(), "listWithUserLocksRefused", c.why, bbs}, cwd);
    EXPECT_EQ(r.output, c.output) << c.why;
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), "old listing") << c.why;
    EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"}) << c.why;
  }
}

// The tool in a child process while another process holds user record 2 locked, for
// ten of the tool's waits (not slept): more than 5 s.
KORVA_CHILD_MAIN(listWhileARecordIsHeld) {
  testing::HelperProcess other;
  if (other.open(args[0] + "/MWORK/USERS.DAT", "r+b", kDenyNone) != "ok" || !other.lock(1024, 1024)) return 2;
  static testing::FakePlatform fake;
  fake.onPause = [&other](std::size_t pauses) {
    if (pauses == 10) other.unlock(1024, 1024);
  };
  static ScopedPlatform scope(fake);
  return runUserListWith({args[0]});
}

// A wait of more than a few seconds for another node is told once on standard error;
// the listing, standard output and the status are those of any run.
TEST_F(UserListTest, AWaitForAnotherNodeIsToldOnceOnStandardError) {
  testing::makeBbs(bbs, goldenUsers());
  const ProgramResult r =
      testing::runProgram({testing::testBinary(), testing::childFlag(), "listWhileARecordIsHeld", bbs}, cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "waiting for record 2 of " + upperCased(dir / "bbs/MWORK/USERS.DAT") +
                          ", locked by another process\n");
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
}

// The tool in a child process in which, as the listing pass begins, another process
// locks user record 5 as a writer does and keeps it (its waits are not slept); or,
// with "full", whose new listing goes to /dev/full, where every write fails for want
// of space.
struct ListingPassTrouble : testing::FakePlatform {
  std::string trouble, users;
  ReplaceError createReplacement(const char* path, Replacement* replacement) override {
    const ReplaceError result = FakePlatform::createReplacement(path, replacement);
    if (result != ReplaceError::none) return result;
    if (trouble == "full") {
      close(replacement->stream);
      replacement->stream = target().openPlain("/dev/full", "wb");
      return result;
    }
    // Ended and waited for at the end of this process, so that its lock is gone
    // before the test runs the next case.
    static testing::HelperProcess other;
    if (other.open(users, "r+b", kDenyNone) != "ok" || !other.lock(4 * 1024, 1024)) std::abort();
    return result;
  }
};
KORVA_CHILD_MAIN(listWithTroubleInTheListingPass) {
  static ListingPassTrouble fake;
  fake.trouble = args[0];
  fake.users = args[1] + "/MWORK/USERS.DAT";
  static ScopedPlatform scope(fake);
  return runUserListWith({args[1]});
}

TEST_F(UserListTest, AFailureInTheListingPassKeepsTheOldListingAndLeavesNoPartialFile) {
  testing::makeBbs(bbs, goldenUsers());
  const std::string old(100000, 'o');
  testing::writeFile(cwd + "/USER.LST", old);
  struct Case {
    const char* trouble;
    std::string output;
  } cases[] = {
      {"held", "Unable to read record 5 of " + upperCased(dir / "bbs/MWORK/USERS.DAT") + "\n"},
      {"full", "Unable to write USER.LST\n"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (std::string(c.trouble) == "full") continue;  // Windows has no device that is always full
#endif
    const ProgramResult r = testing::runProgram(
        {testing::testBinary(), testing::childFlag(), "listWithTroubleInTheListingPass", c.trouble, bbs}, cwd);
    EXPECT_EQ(r.output, c.output) << c.trouble;
    EXPECT_EQ(r.status, 1) << c.trouble;
    EXPECT_TRUE(testing::readFile(cwd + "/USER.LST") == old) << c.trouble;
    EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"}) << c.trouble;
  }
}

// The tool in a child process that stops for good once the first piece of its new
// listing is written, and says so by making the file args[0]; with args[1] "named"
// the file system makes no unnamed files. args[2] is the BBS.
struct StopsInTheListingPass : testing::FakePlatform {
  std::string ready;
  void beginSync(std::FILE* stream) override {
    FakePlatform::beginSync(stream);
    testing::writeFile(ready, "");
    for (int second = 0; second < 120; ++second) target().pause(1000);  // until the test ends this process
    std::_Exit(3);
  }
};
KORVA_CHILD_MAIN(listAndStopInTheListingPass) {
#ifndef _WIN32
  // The test's signals end this process as they would end korva, whatever its parent ignores.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  if (args[1] == "named" && !testing::withoutUnnamedFiles()) return testing::kRestrictionUnavailable;
#endif
  static StopsInTheListingPass fake;
  fake.ready = args[0];
  static ScopedPlatform scope(fake);
  return runUserListWith({args[2]});
}

// A run ended from outside while it writes the listing leaves nothing of it: on Linux
// the new listing has no name until it is in place (and where the file system makes
// no unnamed files, TERM, INT and HUP remove its name); on Windows it goes with its
// last handle.
TEST_F(UserListTest, ARunEndedWhileItWritesTheListingLeavesNothingOfIt) {
  testing::makeBbs(bbs, goldenUsers());
  testing::writeFile(cwd + "/USER.LST", "old listing");
  const std::string ready = dir / "ready";
  struct Case {
    const char* name;
    int signal;
    const char* files;
  };
#ifdef _WIN32
  const Case cases[] = {{"terminated", 0, "unnamed"}};
#else
  const Case cases[] = {{"KILL", SIGKILL, "unnamed"}, {"TERM", SIGTERM, "unnamed"}, {"INT", SIGINT, "unnamed"},
                        {"HUP", SIGHUP, "unnamed"},   {"TERM", SIGTERM, "named"},   {"INT", SIGINT, "named"},
                        {"HUP", SIGHUP, "named"}};
  if (testing::runRestricted({"no-unnamed-files"}, {"/bin/sh", "-c", "exit 0"}, cwd).status != 0)
    GTEST_SKIP() << "no seccomp filter here, to take unnamed files away";
#endif
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + ", " + c.files;
    std::filesystem::remove(ready);
    testing::ChildId child;
    {
      testing::ScopedWorkingDirectory here(cwd);
      child = testing::spawnChild("listAndStopInTheListingPass", {ready, c.files, bbs});
    }
    ASSERT_TRUE(testing::fileAppears(ready, 60)) << what;
#ifndef _WIN32
    if (std::string(c.files) == "unnamed") {  // the new listing has no name while it is written
      EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"}) << what;
    }
#endif
    testing::endChild(child, c.signal);
    EXPECT_EQ(testing::waitChild(child, 30), -1) << what;
    EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), "old listing") << what;
    EXPECT_EQ(testing::directoryNames(cwd), std::vector<std::string>{"USER.LST"}) << what;
  }
}

// A BBS directory of any length: on Windows the system's long-path form opens what its
// plain calls refuse past 260 characters (247 failed the opens, 252 the SYSDAT1.DAT test).
TEST_F(UserListTest, ABbsDirectoryOfAnyLengthIsRead) {
  for (const std::size_t length : {247u, 252u, 302u}) {
    std::string deep = dir / "deep";
    if (deep.size() + 2 > length) continue;  // a TMPDIR longer than that
    testing::makeDirectoryForAll(deep);
    while (deep.size() < length) {  // components of at most 100 characters, to exactly `length`
      std::size_t name = std::min<std::size_t>(100, length - deep.size() - 1);
      if (length - deep.size() - 1 - name == 1) --name;  // never a rest too short for one more
      deep += kNativeSeparator + std::string(name, 'd');
      testing::makeDirectoryForAll(deep);
    }
    testing::makeBbs(deep, goldenUsers());
    const ProgramResult r = korva({deep}, cwd);
    EXPECT_EQ(r.output, "") << length;
    EXPECT_EQ(r.status, 0) << length;
    EXPECT_EQ(testing::firstDifference(testing::readFile(cwd + "/USER.LST"), golden()), "") << length;
    // The C++ library of the Windows build removes nothing past 260 characters: the
    // directories get names of one letter first, from the top down.
    std::filesystem::path at = dir / "deep";
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (const auto& entry : std::filesystem::directory_iterator(at)) {
        if (!entry.is_directory()) continue;
        std::filesystem::rename(entry.path(), at / "d");
        at /= "d";
        deeper = true;
        break;
      }
    }
    std::filesystem::remove_all(dir / "deep");
  }
}

TEST_F(UserListTest, AUsersFileWithMoreRecordsThanRecordNumbersReachIsRefused) {
  testing::makeBbs(bbs, {});
  testing::writeFile(cwd + "/USER.LST", "old listing");
  std::error_code error;
  std::filesystem::resize_file(bbs + "/MWORK/USERS.DAT", (std::uint64_t{4} << 30) + 2 * 1024, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  const ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.output, upperCased(dir / "bbs/MWORK/USERS.DAT") +
                          " holds 4194306 records, more than the 4194304 that record numbers reach\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), "old listing");
}

// The tool in a child process that, after everything else at the end of the
// program, prints the streams that were closed, in order.
testing::FakePlatform* closeLog = nullptr;
void printCloses() {
  for (const std::string& path : closeLog->closed) std::printf("closed %s\n", path.c_str());
}
KORVA_CHILD_MAIN(listAndLogCloses) {
  static testing::FakePlatform fake;
  static ScopedPlatform scope(fake);
  closeLog = &fake;
  std::atexit(printCloses);  // before the data set's own handlers, so it runs after them
  return runUserListWith(args);
}

TEST_F(UserListTest, TheEndOfTheProgramClosesEveryStreamOnce) {
  testing::makeBbs(bbs, goldenUsers());
  const std::string m = dir / "bbs/MWORK/";
  const std::string sysDat1 = dir / "bbs/SYSDAT1.DAT";
  ProgramResult r =
      testing::runProgram({testing::testBinary(), testing::childFlag(), "listAndLogCloses", bbs}, cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "closed " + sysDat1 + "\n" + "closed " + m + "MCONF.DAT\n" + "closed " + m +
                          "FAREA.DAT\n" + "closed " + m + "USERS.DAT\n" +  // reopened for the listing
                          "closed USER.LST\n" +  // the new listing, closed before it is put in place
                          // the end of the program: every stream still open, in the order opened
                          "closed " + m + "USERS.SPM\n" + "closed " + m + "USERS.SPF\n" + "closed " + m +
                          "USERS.IDX\n" + "closed " + m + "ALIAS.IDX\n" + "closed " + m + "USERS.DAT\n");
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());

  // A fatal open ends the program before every stream is closed: the instances
  // opened so far are closed in reverse order.
  std::filesystem::remove(m + "USERS.IDX");
  testing::makeDirectoryForAll(m + "USERS.IDX");
  r = testing::runProgram({testing::testBinary(), testing::childFlag(), "listAndLogCloses", bbs}, cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Unable to open: " + upperCased(m) + "USERS.IDX" + "closed " + sysDat1 + "\n" +
                          "closed " + m + "MCONF.DAT\n" + "closed " + m + "FAREA.DAT\n" + "closed " + m +
                          "USERS.SPF\n" + "closed " + m + "USERS.SPM\n" + "closed " + m + "USERS.DAT\n");
}

}  // namespace
}  // namespace korva
