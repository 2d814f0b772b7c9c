/*
 * Table-driven tests for the in-place clean-ups. Each test hands one function and its
 * input/expected pairs to a shared checker, which gives every case a fresh buffer, so no case
 * depends on another.
 */
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

// Runs `clean` on a copy of each input, with guard bytes after its NUL, and checks
// the result, the returned address and that nothing past the string was touched.
template <typename Clean>
void checkCases(Clean clean, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // The NUL is appended explicitly, so "GUARD" sits right behind the terminator inside the same
    // std::string, and an overrun of up to five bytes lands in memory the test owns.
    std::string buffer = std::string(c.input) + '\0' + "GUARD";
    char* result = clean(buffer.data());
    // Both sides are char pointers, so this compares addresses; the text is compared by
    // EXPECT_STREQ.
    EXPECT_EQ(result, buffer.data()) << '"' << c.input << '"';
    EXPECT_STREQ(result, c.expected) << '"' << c.input << '"';
    // The offset comes from the input's length, not the result's, because cleaning may shorten the
    // string: for "line\n" the guard starts at 6 even though the result has 4 characters.
    EXPECT_EQ(buffer.substr(std::string(c.input).size() + 1), "GUARD") << '"' << c.input << '"';
  }
}

TEST(StringsTest, StripNewlineRemovesOneLineFeedOnly) {
  checkCases(stripNewline, {
                               {"", ""},
                               {"\n", ""},
                               {"line\n", "line"},
                               {"line\r\n", "line\r"},
                               {"two\n\n", "two\n"},
                               {"none", "none"},
                               {"\nmiddle", "\nmiddle"},
                               {"cr\r", "cr\r"},
                           });
}

// The all-blank inputs cover the path where nothing is left to move; "a  b" shows that inner runs
// are not collapsed.
TEST(StringsTest, TrimBlanksRemovesOnlyBlanksAtBothEnds) {
  checkCases(trimBlanks, {
                             {"", ""},
                             {"   ", ""},
                             {" ", ""},
                             {"  two words  ", "two words"},
                             {"word", "word"},
                             {"\tword\t", "\tword\t"},
                             {" \tword\t ", "\tword\t"},
                             {"  lead", "lead"},
                             {"trail   ", "trail"},
                             {"a  b", "a  b"},
                         });
}

// Any byte but a blank starts a word, so the 4 in "4TH" takes the capital's place and the T is
// lowered.
TEST(StringsTest, ProperCaseStartsEveryBlankSeparatedWord) {
  checkCases(properCase, {
                             {"", ""},
                             {"jOHN  sMITH", "John  Smith"},
                             {"HELLO world", "Hello World"},
                             {"4TH street", "4th Street"},
                             {" leading", " Leading"},
                             {"o'BRIEN-JONES", "O'brien-jones"},
                             {"tab\tSEPARATED", "Tab\tseparated"},
                             {"\xe9LAN \x81Z", "\xe9lan \x81z"},
                             {"x", "X"},
                         });
}

}  // namespace
}  // namespace korva
