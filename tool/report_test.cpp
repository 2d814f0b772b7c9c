// What becomes of what USER.LST is: the tool run as a separate process on whatever
// stands at USER.LST (a link, a device, a FIFO, a file with other names, a file
// mounted onto its name, a file another program holds open), and where the system
// refuses it something (unnamed files, mode changes, file size).
#include "tool/report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/platform.hpp"
#include "testing/child_process.hpp"
#include "testing/file_checks.hpp"
#include "testing/listing_fixture.hpp"
#ifndef _WIN32
#include "testing/restrictions.hpp"
#endif

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::goldenListing;
using testing::goldenUsers;
using testing::ProgramResult;

class ReportTest : public testing::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    testing::makeBbs(bbs, goldenUsers());
  }
  std::string listing() const { return cwd + "/USER.LST"; }
  std::vector<std::string> names() const { return testing::directoryNames(cwd); }
};

const std::vector<std::string> kListingOnly = {"USER.LST"};
const std::string kOld(100000, 'o');  // longer than the new listing: a write in place must cut it

#ifndef _WIN32
// A device or a FIFO is written into as an ordinary open does, and stays what it was;
// a symbolic link to one stays a link. Neither is ever replaced by a regular file.
TEST_F(ReportTest, AUserLstThatIsNoRegularFileIsWrittenIntoAndStaysWhatItIs) {
  const std::string device = dir / "null", fifo = dir / "fifo";
  const bool haveDevice = testing::makeNullDevice(device);
  ASSERT_TRUE(testing::makeFifo(fifo));
  struct Case {
    const char* name;
    bool device;  // else a FIFO
    bool link;    // USER.LST is a link to it, else the file itself
  } cases[] = {
      {"a device", true, false},
      {"a link to a device", true, true},
      {"a FIFO with a reader", false, false},
      {"a link to a FIFO with a reader", false, true},
  };
  for (const Case& c : cases) {
    if (c.device && !haveDevice) continue;  // mknod needs root: the FIFO cases still run
    const std::string special = c.device ? device : fifo;
    const std::string file = c.link ? special : listing();
    if (c.link)
      fs::create_symlink(special, listing());
    else
      fs::rename(special, listing());
    std::optional<testing::FifoReader> reader;
    if (!c.device) reader.emplace(file);
    const ProgramResult r = testing::runKorva({bbs}, cwd);
    const std::string read = reader ? reader->finish() : "";
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.output;
    EXPECT_EQ(r.output, "") << c.name;
    EXPECT_TRUE(c.device || read == goldenListing()) << c.name << ": " << read.size() << " bytes read";
    EXPECT_TRUE(c.device ? fs::is_character_file(file) : fs::is_fifo(file)) << c.name;
    EXPECT_EQ(fs::is_symlink(listing()), c.link) << c.name;
    EXPECT_EQ(names(), kListingOnly) << c.name;
    if (c.link)
      fs::remove(listing());
    else
      fs::rename(listing(), special);  // back where the next case expects it
  }
  if (!haveDevice) GTEST_SKIP() << "the device cases need root (mknod); the FIFO cases passed";
}

// A FIFO whose reader goes away before the listing is through is a failed write, not
// the end of korva by a signal.
TEST_F(ReportTest, AFifoWhoseReaderGoesAwayIsAFailedWrite) {
  std::vector<testing::UserFields> users(200);  // a listing longer than the FIFO holds
  for (std::size_t u = 0; u < users.size(); ++u) users[u].name = "User " + std::to_string(u + 1);
  testing::makeBbs(bbs, users);
  ASSERT_TRUE(testing::makeFifo(listing()));
  testing::FifoQuitter reader(listing());
  const ProgramResult r = testing::runKorva({bbs}, cwd);
  EXPECT_TRUE(reader.quit());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Unable to write USER.LST\n");
  EXPECT_TRUE(fs::is_fifo(listing()));
}

// A symbolic link is followed to its end: the listing replaces the file it leads to,
// or is made where a dangling link points, and the link stays a link.
TEST_F(ReportTest, ASymbolicLinkIsFollowedAndStaysALink) {
  testing::makeDirectoryForAll(dir / "lists");
  struct Case {
    const char* name;
    std::string linkTo;
    std::string output;  // "" when the listing is written at `where`
    std::string where;
  } cases[] = {
      {"a link to a listing", "../lists/USER.LST", "", dir / "lists/USER.LST"},
      {"a dangling link into a directory", dir / "lists/NEW.LST", "", dir / "lists/NEW.LST"},
      {"a link to a link to a listing", "CHAIN.LST", "", dir / "lists/USER.LST"},
      {"a dangling link into a missing directory", "../nowhere/NEW.LST", "Can't open USER.LST for writing!\n", ""},
      {"a link to itself", "USER.LST", "Can't open USER.LST for writing!\n", ""},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir / "lists")) fs::remove(entry.path());
    for (const std::string& name : {listing(), cwd + "/CHAIN.LST"}) fs::remove(name);
    testing::writeFile(dir / "lists/USER.LST", kOld);
    fs::create_symlink(c.linkTo, listing());
    fs::create_symlink("../lists/USER.LST", cwd + "/CHAIN.LST");
    const ProgramResult r = testing::runKorva({bbs}, cwd);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.status, c.output.empty() ? 0 : 1) << c.name;
    EXPECT_TRUE(fs::is_symlink(listing())) << c.name;
    EXPECT_EQ(fs::read_symlink(listing()).string(), c.linkTo) << c.name;
    EXPECT_TRUE(c.where.empty() || testing::readFile(c.where) == goldenListing()) << c.name;
    EXPECT_TRUE(c.where == dir / "lists/USER.LST" || testing::readFile(dir / "lists/USER.LST") == kOld) << c.name;
    EXPECT_EQ(names(), (std::vector<std::string>{"CHAIN.LST", "USER.LST"})) << c.name;
    const std::vector<std::string> lists = c.where == dir / "lists/NEW.LST"
                                                ? std::vector<std::string>{"NEW.LST", "USER.LST"}
                                                : std::vector<std::string>{"USER.LST"};
    EXPECT_EQ(testing::directoryNames(dir / "lists"), lists) << c.name;
    EXPECT_FALSE(testing::pathExists(dir / "nowhere")) << c.name;
  }
}

// Whatever refuses the listing its last write (here a file-size limit, as `ulimit -f`
// sets it) is a failed write: the old listing stays, and nothing is left beside it,
// where the file system makes unnamed files and where it does not.
TEST_F(ReportTest, AFileSizeLimitIsAFailedWriteAndLeavesNoPartialListing) {
  std::vector<testing::UserFields> users;
  for (int i = 0; i < 20; ++i)
    for (const testing::UserFields& u : goldenUsers()) users.push_back(u);
  testing::makeBbs(bbs, users);  // a listing of about 140 KB
  testing::writeFile(listing(), "old listing");
  for (const bool named : {false, true}) {
    std::vector<std::string> restrictions = {"file-size=65536"};
    if (named) restrictions.push_back("no-unnamed-files");
    const ProgramResult r = testing::runRestricted(restrictions, {KORVA_BINARY, bbs}, cwd);
    if (r.status == testing::kRestrictionUnavailable) GTEST_SKIP() << r.errors;
    EXPECT_EQ(r.output, "Unable to write USER.LST\n") << named;
    EXPECT_EQ(r.status, 1) << named;
    EXPECT_EQ(testing::readFile(listing()), "old listing") << named;
    EXPECT_EQ(names(), kListingOnly) << named;
  }
}

// The new listing never has wider permission bits than the one it replaces, not even
// for a moment: made with them, it keeps them also where no mode can be changed.
TEST_F(ReportTest, TheNewListingHasTheOldOnesPermissionBitsFromItsFirstMoment) {
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  for (const bool named : {false, true}) {
    testing::writeFile(listing(), "old listing");
    fs::permissions(listing(), ownerOnly);
    std::vector<std::string> restrictions = {"umask=022", "no-mode-changes"};
    if (named) restrictions.push_back("no-unnamed-files");
    const ProgramResult r = testing::runRestricted(restrictions, {KORVA_BINARY, bbs}, cwd);
    if (r.status == testing::kRestrictionUnavailable) GTEST_SKIP() << r.errors;
    EXPECT_EQ(r.status, 0) << named << ": " << r.output;
    EXPECT_EQ(fs::status(listing()).permissions(), ownerOnly) << named;
    EXPECT_EQ(testing::readFile(listing()), goldenListing()) << named;
  }
}

// A USER.LST mounted onto its name (another file system's file, as a bind mount puts
// it) cannot be renamed over: the finished listing is written into it in place.
TEST_F(ReportTest, AListingMountedOntoItsNameIsWrittenInPlace) {
  testing::makeDirectoryForAll(dir / "elsewhere");
  const std::string mounted = dir / "elsewhere/LISTING";
  testing::writeFile(mounted, kOld);
  testing::writeFile(listing(), "under the mount");
  const ProgramResult r = testing::runRestricted({"bind", mounted, listing()}, {KORVA_BINARY, bbs}, cwd);
  if (r.status == testing::kRestrictionUnavailable)
    GTEST_SKIP() << "a bind mount needs root and mount namespaces (unshare -m): " << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testing::readFile(mounted) == goldenListing());
  EXPECT_EQ(testing::readFile(listing()), "under the mount");  // the mount went with its process
  EXPECT_EQ(names(), kListingOnly);
}
#endif

// A USER.LST with other hard links is written in place: every name shows the new listing.
TEST_F(ReportTest, AHardLinkedListingIsWrittenInPlaceAndKeepsItsLinks) {
  testing::writeFile(listing(), kOld);
  fs::create_hard_link(listing(), cwd + "/OTHER.LST");
  const ProgramResult r = testing::runKorva({bbs}, cwd);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testing::readFile(listing()) == goldenListing());
  EXPECT_TRUE(testing::readFile(cwd + "/OTHER.LST") == goldenListing());
  EXPECT_EQ(names(), (std::vector<std::string>{"OTHER.LST", "USER.LST"}));
}

// Another program has USER.LST open. Linux has no share modes that keep a rename out.
// Windows replaces a file that readers hold open only where they let it be deleted,
// so korva writes the listing in place where they let writers in, and says that the
// file is in use where they let neither in.
TEST_F(ReportTest, AListingThatAnotherProgramHasOpenIsReplacedOrSaidToBeInUse) {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  struct Case {
    const char* name;
    std::uint16_t sharing;
    std::string output;
  } cases[] = {
      {"a reader that lets writers in", kDenyNone, ""},
      {"a reader that keeps writers out", kDenyWrite, windows ? "USER.LST is in use by another program\n" : ""},
  };
  for (const Case& c : cases) {
    testing::writeFile(listing(), kOld);
    testing::HelperProcess holder;
    ASSERT_EQ(holder.open(listing(), "rb", c.sharing), "ok") << c.name;
    const ProgramResult r = testing::runKorva({bbs}, cwd);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.status, c.output.empty() ? 0 : 1) << c.name;
    EXPECT_TRUE(testing::readFile(listing()) == (c.output.empty() ? goldenListing() : kOld)) << c.name;
    EXPECT_EQ(names(), kListingOnly) << c.name;
  }
}

#ifdef _WIN32
// A read-only USER.LST is refused as Windows refuses an open of it for writing, also to
// an administrator; the attributes of one that is replaced stay as they were.
TEST_F(ReportTest, AReadOnlyListingIsRefusedAndAReplacedOneKeepsItsAttributes) {
  testing::writeFile(listing(), kOld);
  ASSERT_TRUE(testing::setFileAttribute(listing(), testing::FileAttribute::readOnly, true));
  ProgramResult r = testing::runKorva({bbs}, cwd);
  EXPECT_EQ(r.output, "Can't open USER.LST for writing!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testing::readFile(listing()) == kOld);
  EXPECT_TRUE(testing::hasFileAttribute(listing(), testing::FileAttribute::readOnly));
  EXPECT_EQ(names(), kListingOnly);

  ASSERT_TRUE(testing::setFileAttribute(listing(), testing::FileAttribute::readOnly, false));
  ASSERT_TRUE(testing::setFileAttribute(listing(), testing::FileAttribute::hidden, true));
  r = testing::runKorva({bbs}, cwd);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testing::readFile(listing()) == goldenListing());
  EXPECT_TRUE(testing::hasFileAttribute(listing(), testing::FileAttribute::hidden));
}
#endif

}  // namespace
}  // namespace korva
