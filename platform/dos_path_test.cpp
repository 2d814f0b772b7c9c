/*
 * Runs resolveDosPath on real files in a temporary directory, because its answer depends on which
 * spellings exist on disk.
 */
#include "platform/dos_path.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::makeDirectoryForAll;
using testing::writeFile;

TEST(DosPathTest, ResolvesMissingComponentsCaseInsensitively) {
  testing::TempDir dir;
  makeDirectoryForAll(dir / "mwork");
  writeFile(dir / "mwork/users.dat", "x");
  writeFile(dir / "sysdat1.dat", "x");
  const std::string& d = dir.path();

  // For MWORK/USERS.IDX the directory still becomes mwork, while an unmatched NWORK ends the
  // matching for DOORS.TMP too.
  struct Case {
    std::string given, expected;
  } cases[] = {
      {d + "/SYSDAT1.DAT", d + "/sysdat1.dat"},
      {d + "\\MWORK\\USERS.DAT", d + "/mwork/users.dat"},
      {d + "/MWork/Users.Dat", d + "/mwork/users.dat"},
      {d + "/MWORK/USERS.IDX", d + "/mwork/USERS.IDX"},  // a new file keeps its spelling
      {d + "/NWORK/DOORS.TMP", d + "/NWORK/DOORS.TMP"},  // as does everything below a missing dir
      {d + "/mwork/users.dat", d + "/mwork/users.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveDosPath(c.given), c.expected) << c.given;
}

TEST(DosPathTest, AnExactMatchWinsOverAnotherCase) {
  testing::TempDir dir;
  writeFile(dir / "users.dat", "lower");
  writeFile(dir / "USERS.DAT", "upper");
  // Both spellings exist as separate files, so each path returns before a directory is read and
  // entry order cannot matter.
  EXPECT_EQ(resolveDosPath(dir / "USERS.DAT"), dir / "USERS.DAT");
  EXPECT_EQ(resolveDosPath(dir / "users.dat"), dir / "users.dat");
}

TEST(DosPathTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  // The backslash is turned first, and "./" then exists as it stands.
  EXPECT_EQ(resolveDosPath(".\\"), "./");
  EXPECT_EQ(resolveDosPath(""), "");
}

}  // namespace
}  // namespace korva
