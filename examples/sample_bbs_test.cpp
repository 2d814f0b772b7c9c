// The sample BBS of the demo is a sound BBS: bbsdata finds its users by name and alias, and
// check finds nothing wrong with it.
#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

TEST(SampleBbsTest, TheSampleHoldsItsIndexesAndChecksClean) {
  testing::TempDir dir;
  const std::string bbs = dir / "bbs";
  const testing::ProgramResult made = testing::runProgram({SAMPLE_BBS_BINARY, "make", SAMPLE_BBS_DESCRIPTION, bbs},
                                                          dir.path());
  ASSERT_EQ(made.status, 0) << made.errors;

  const testing::ProgramResult found = testing::runProgram({BBSDATA_BINARY, "-m", bbs, "users", "find", "smitty"},
                                                           dir.path());
  EXPECT_EQ(found.status, 0) << found.errors;
  EXPECT_EQ(found.output, "2\n");

  const testing::ProgramResult check = testing::runProgram({BBSDATA_BINARY, "-m", bbs, "check"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
  EXPECT_NE(check.output.find(": 0 faults\n"), std::string::npos) << check.output;
}

}  // namespace
}  // namespace korva
