/*
 * Checks path joining against a table of cases, and the existence test against a temporary
 * directory.
 */
#include "datafiles/paths.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

TEST(PathsTest, BuildPathJoinsWithOneSeparator) {
  const std::string sep(1, kNativeSeparator);  // '/' on Linux, '\\' on Windows
  // `sep` stands where a separator is added or translated, a literal one where the base brought
  // its own: on Linux "MWORK\USERS.DAT" under "/srv/bbs" becomes "/srv/bbs/MWORK/USERS.DAT".
  struct Case {
    const char *base, *relative;
    std::string expected;
  } cases[] = {
      {"/srv/bbs", "SYSDAT1.DAT", "/srv/bbs" + sep + "SYSDAT1.DAT"},
      {"/srv/bbs/", "SYSDAT1.DAT", "/srv/bbs/SYSDAT1.DAT"},
      {"C:\\BBS\\", "SYSDAT1.DAT", "C:\\BBS\\SYSDAT1.DAT"},  // a DOS base keeps its own separator
      {"/srv/bbs", "MWORK\\USERS.DAT", "/srv/bbs" + sep + "MWORK" + sep + "USERS.DAT"},
      {"", "NODE.DAT", sep + "NODE.DAT"},  // an empty base is the root
  };
  for (const Case& c : cases) EXPECT_EQ(buildPath(c.base, c.relative), c.expected) << c.base;
}

TEST(PathsTest, FileExistsOpensNothingAndIgnoresCase) {
  testing::TempDir dir;
  // Written in lower case and looked up in upper, so the first check holds only if case is
  // ignored.
  testing::writeFile(dir / "sysdat1.dat", "");
  EXPECT_EQ(fileExists(dir / "SYSDAT1.DAT"), 1);
  // A directory counts as existing too.
  EXPECT_EQ(fileExists(dir.path()), 1);
  EXPECT_EQ(fileExists(dir / "SYSDAT2.DAT"), 0);
  // A missing parent directory also gives a plain 0.
  EXPECT_EQ(fileExists(dir / "NODIR/SYSDAT1.DAT"), 0);
}

}  // namespace
}  // namespace korva
