// The users of tool/testdata/user_list.golden and the directories of a korva run, for
// the tests of the tool end to end. Header only: the tests' own build names the
// programs and the sources (KORVA_BINARY, KORVA_SOURCE_DIR).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace korva::testing {

// The fixture of tool/testdata/user_list.golden: every sort case and format case.
inline std::vector<UserFields> goldenUsers() {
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

inline std::string goldenListing() {
  return readFile(std::string(KORVA_SOURCE_DIR) + "/tool/testdata/user_list.golden");
}

// korva with `args`, run in `cwd`.
inline ProgramResult runKorva(const std::vector<std::string>& args, const std::string& cwd,
                              bool unprivileged = false) {
  std::vector<std::string> argv = {KORVA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, cwd, unprivileged);
}

// A temporary directory with a main node's directory `bbs` and a directory `cwd` for
// the run, both still empty.
class ListingTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string bbs = dir / "bbs";
  std::string cwd = dir / "run";
  void SetUp() override {
    makeDirectoryForAll(bbs);
    makeDirectoryForAll(cwd);
  }
};

}  // namespace korva::testing
