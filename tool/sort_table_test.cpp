#include "tool/sort_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

std::string keyOf(std::string_view name) {
  SortEntry e;
  makeSortKey(name, e);
  return e.key;
}

TEST(SortTableTest, KeysAreTheLastWordABlankAndTheFirstWord) {
  struct Case {
    std::string name, key;
  } cases[] = {
      {"John Smith", "Smith John"},
      {"John Q Smith", "Smith John"},
      {"  John   Smith  ", "Smith John"},
      {"Sysop", "Sysop "},
      {"", " "},
      {"     ", " "},
      {"Tab\tSeparated", "Tab\tSeparated "},  // only the blank separates words
      {std::string(60, 'W'), std::string(60, 'W') + " "},  // a 60-character word keeps its whole key
  };
  for (const Case& c : cases) EXPECT_EQ(keyOf(c.name), c.key) << "[" << c.name << "]";
}

TEST(SortTableTest, SortsByteWiseWithPrefixesFirst) {
  const std::vector<std::string> names = {
      "John Smith", "Al Smithers", "Anne Smith", "Bob Jones", "Anne Sysop", "Sysop", "al lowercase",
      "", "\xC4ke \xC5ngstr\xF6m", "Zed Zulu", "9 Digit"};
  std::vector<SortEntry> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    makeSortKey(names[i], entries[i]);
    entries[i].userNumber = static_cast<std::uint32_t>(i + 1);
  }
  sortEntries(entries.data(), static_cast<std::int32_t>(entries.size()));
  std::vector<std::string> keys;
  for (const SortEntry& e : entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      " ",                 // the empty name before every letter or digit
                      "Digit 9",
                      "Jones Bob",
                      "Smith Anne",
                      "Smith John",        // before Smithers: the blank sorts before every letter
                      "Smithers Al",
                      "Sysop ",            // a one-word name before the two-word ones
                      "Sysop Anne",
                      "Zulu Zed",
                      "lowercase al",      // every capital before every small letter
                      "\xC5ngstr\xF6m \xC4ke",  // bytes above 0x7F sort high
                  }));
}

}  // namespace
}  // namespace korva
