// The tool end to end, run as a separate process on temporary BBS directories.
#include "tool/user_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::ProgramResult;
using testing::UserFields;

ProgramResult korva(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged = false) {
  std::vector<std::string> argv = {KORVA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProgram(argv, cwd, unprivileged);
}

// The fixture of tool/testdata/user_list.golden: every sort case and format case.
std::vector<UserFields> goldenUsers() {
  return {
      {"John Smith", "Smitty", "12 Main Street", "Apartment 4", "Springfield", "Illinois", "USA", "62701",
       "217-555-0142", 10},
      {"Anne Smith", "Annie", "12 Main Street", "", "Springfield", "Illinois", "USA", "62701", "217-555-0143", 20},
      {"Bob Jones", "BJ", "400 Oak Avenue", "", "Portland", "Oregon", "USA", "97201", "503-555-0199", 5},
      {"Al Smithers", "", "9 Harbour Lane", "", "Leith", "Midlothian", "Scotland", "EH6 6JJ", "0131 555 0111", -1},
      {"Sysop", "The Boss", "", "", "", "", "", "", "", 100},
      {"Anne Sysop", "", "", "", "", "", "", "", "", 0},
      {"al lowercase", "", "", "", "", "", "", "", "", 10},
      {"", "", "", "", "", "", "", "", "", 0},
      {"Maximilian Alexander Bartholomew Fitzgerald-Worthington III", std::string(60, 'A'), std::string(40, 'B'),
       std::string(40, 'C'), std::string(30, 'D'), std::string(30, 'E'), std::string(30, 'F'),
       std::string(10, 'G'), std::string(30, 'H'), 32767},
      {"\xC4ke \xC5ngstr\xF6m", "", "", "", "Malm\xF6", "", "Sverige", "", "", -32768},
      {"John   Q   Public", "", "", "", "", "", "", "", "", 1234},
  };
}

std::string golden() { return testing::readFile(std::string(KORVA_SOURCE_DIR) + "/tool/testdata/user_list.golden"); }

class UserListTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string bbs = dir / "bbs";
  std::string cwd = dir / "run";
  void SetUp() override {
    testing::makeDirectory(bbs);
    testing::makeDirectory(cwd);
  }
};

TEST_F(UserListTest, WritesTheGoldenListing) {
  testing::makeBbs(bbs, goldenUsers());
  const ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
}

TEST_F(UserListTest, ReadsABbsCopiedWithLowerCaseNames) {
  testing::makeBbs(bbs, goldenUsers());
  std::filesystem::rename(bbs + "/SYSDAT1.DAT", bbs + "/sysdat1.dat");
  std::filesystem::rename(bbs + "/MWORK/USERS.DAT", bbs + "/MWORK/users.dat");
  std::filesystem::rename(bbs + "/MWORK", bbs + "/mwork");
  const ProgramResult r = korva({bbs + "/"}, cwd);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());
  EXPECT_FALSE(testing::pathExists(bbs + "/MWORK"));  // no second directory
  EXPECT_TRUE(testing::pathExists(bbs + "/mwork/MCONF.DAT"));
}

TEST_F(UserListTest, MessagesAndExitStatuses) {
  testing::makeDirectory(dir / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
  } cases[] = {
      {{}, "Proper usage is KORVA PathToMainNode\n", 1},
      {{dir / "empty"}, "SYSDAT1.DAT does not exist in the " + (dir / "empty") + "/ directory\n", 1},
      {{dir / "empty/"}, "SYSDAT1.DAT does not exist in the " + (dir / "empty") + "/ directory\n", 1},
      {{dir / "empty\\"}, "SYSDAT1.DAT does not exist in the " + (dir / "empty") + "\\ directory\n", 1},
      {{dir / "nowhere/at/all"}, "SYSDAT1.DAT does not exist in the " + (dir / "nowhere/at/all") + "/ directory\n", 1},
      {{"."}, "SYSDAT1.DAT does not exist in the ./ directory\n", 1},
      {{"c:\\bbs", "second", "third"}, "SYSDAT1.DAT does not exist in the c:\\bbs/ directory\n", 1},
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
  testing::makeDirectory(cwd + "/MWORK");
  const ProgramResult r = korva({"."}, cwd);
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX",
                           "ALIAS.IDX"})
    EXPECT_EQ(testing::fileSize(cwd + "/MWORK/" + name), 0) << name;
  EXPECT_EQ(testing::fileSize(cwd + "/USER.LST"), 0);  // zero users: an empty listing
}

TEST_F(UserListTest, AMissingMworkEndsWithTheFatalMessage) {
  testing::writeFile(bbs + "/SYSDAT1.DAT", std::string(4096, '\0'));
  const ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Unable to open: " + upperCased(bbs) + "/MWORK/MCONF.DAT");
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
  testing::makeDirectory(cwd + "/USER.LST");
  ProgramResult r = korva({bbs}, cwd);
  EXPECT_EQ(r.output, "Can't open USER.LST for writing!\n");
  EXPECT_EQ(r.status, 1);

  // Read-only, for a user whom file permissions bind.
  const std::string other = dir / "other";
  testing::makeDirectory(other);
  testing::writeFile(other + "/USER.LST", "old listing");
  std::filesystem::permissions(other + "/USER.LST", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  r = korva({bbs}, other, /*unprivileged=*/true);
  EXPECT_EQ(r.output, "Can't open USER.LST for writing!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::readFile(other + "/USER.LST"), "old listing");
}

// Runs the tool in this process, as `korva` with `args`.
int runUserListWith(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"korva"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return runUserList(static_cast<int>(words.size()), argv.data());
}

// The tool in a child process whose record locks are always refused (and whose
// waits are not slept), so that no user record can be read.
KORVA_CHILD_MAIN(listWithLocksRefused) {
  static testing::FakePlatform fake;
  fake.refuseEveryLock = true;
  static ScopedPlatform scope(fake);
  return runUserListWith(args);
}

TEST_F(UserListTest, ARecordThatCannotBeReadIsReportedWithItsFile) {
  testing::makeBbs(bbs, goldenUsers());
  const ProgramResult r =
      testing::runProgram({testing::testBinary(), testing::childFlag(), "listWithLocksRefused", bbs}, cwd);
  EXPECT_EQ(r.output, "Unable to read record 1 of " + upperCased(bbs) + "/MWORK/USERS.DAT\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(testing::pathExists(cwd + "/USER.LST"));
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
  const std::string m = bbs + "/MWORK/";
  ProgramResult r =
      testing::runProgram({testing::testBinary(), testing::childFlag(), "listAndLogCloses", bbs}, cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "closed " + bbs + "/SYSDAT1.DAT\n" + "closed " + m + "MCONF.DAT\n" + "closed " + m +
                          "FAREA.DAT\n" + "closed " + m + "USERS.DAT\n" +  // reopened for the listing
                          // the end of the program: every stream still open, in the order opened
                          "closed " + m + "USERS.SPM\n" + "closed " + m + "USERS.SPF\n" + "closed " + m +
                          "USERS.IDX\n" + "closed " + m + "ALIAS.IDX\n" + "closed " + m + "USERS.DAT\n" +
                          "closed USER.LST\n");
  EXPECT_EQ(testing::readFile(cwd + "/USER.LST"), golden());

  // A fatal open ends the program before every stream is closed: the instances
  // opened so far are closed in reverse order.
  std::filesystem::remove(m + "USERS.IDX");
  testing::makeDirectory(m + "USERS.IDX");
  r = testing::runProgram({testing::testBinary(), testing::childFlag(), "listAndLogCloses", bbs}, cwd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Unable to open: " + upperCased(m) + "USERS.IDX" + "closed " + bbs + "/SYSDAT1.DAT\n" +
                          "closed " + m + "MCONF.DAT\n" + "closed " + m + "FAREA.DAT\n" + "closed " + m +
                          "USERS.SPF\n" + "closed " + m + "USERS.SPM\n" + "closed " + m + "USERS.DAT\n");
}

}  // namespace
}  // namespace korva
