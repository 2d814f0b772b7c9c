#include "util/cp437.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(Cp437Test, EveryByteGoesToUtf8AndBackUnchanged) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp437ToUtf8(all);
  const auto back = utf8ToCp437(utf8);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Cp437Test, KnownCharacters) {
  EXPECT_EQ(cp437ToUtf8("\x8Fke \x8Fngstr\x94m"), "Åke Ångström");
  EXPECT_EQ(cp437ToUtf8("\xCD\x01\x7F\xE1\xFF"), "═☺⌂ß\u00A0");
  EXPECT_EQ(utf8ToCp437("Müller ½ π"), std::string("M\x81ller \xAB \xE3"));
  EXPECT_EQ(utf8ToCp437(""), std::string());
}

TEST(Cp437Test, ACharacterTheCodePageLacksOrBrokenUtf8IsRefusedWithItsPlace) {
  struct Case {
    std::string text;
    std::size_t at;
  } cases[] = {
      {"Jos\u00C8", 3},      // È is not in the code page
      {"a\u20ACb", 1},       // the euro sign
      {"ab\x01", 2},         // a control character: the code page's byte 1 is ☺
      {"x\xC3", 1},          // cut short
      {"\xC0\xA0", 0},       // overlong
      {"\xED\xA0\x80", 0},   // a surrogate
      {"ok\xF0\x9F\x98\x80", 2},
  };
  for (const Case& c : cases) {
    std::size_t at = 99;
    EXPECT_FALSE(utf8ToCp437(c.text, &at).has_value()) << c.text;
    EXPECT_EQ(at, c.at) << c.text;
  }
}

}  // namespace
}  // namespace korva
