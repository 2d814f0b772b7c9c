#include "util/bits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korva {
namespace {

TEST(BitsTest, ClearBitsClearsFromFirstToTheEndOfTheSet) {
  struct Case {
    std::vector<std::uint8_t> before;
    std::int16_t first;
    std::vector<std::uint8_t> after;
  };
  const std::vector<std::uint8_t> ones10(10, 0xFF);
  const Case cases[] = {
      {{0xFF}, 2, {0x03}},
      {{0xFF}, 8, {0xFF}},  // first beyond the set: nothing changes
      {{0xFF}, 9, {0xFF}},
      {{0xFF}, 0, {0x00}},
      {{0xFF}, 7, {0x7F}},
      {ones10, 10, {0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}},
      {ones10, 19, {0xFF, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0}},  // the reserved sysFlags
      {ones10, 11, {0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}},     // the reserved nodeFlags
      {ones10, 79, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {ones10, 80, ones10},
      {{0xA5, 0x5A}, 4, {0x05, 0x00}},  // bits below first keep their values, set or clear
  };
  for (const Case& c : cases) {
    // One guard byte after the set shows that nothing past it is written.
    std::vector<std::uint8_t> bits = c.before;
    bits.push_back(0xEE);
    clearBits(bits.data(), c.first, static_cast<std::int16_t>(c.before.size()));
    std::vector<std::uint8_t> expected = c.after;
    expected.push_back(0xEE);
    EXPECT_EQ(bits, expected) << "first " << c.first << ", nbytes " << c.before.size();
  }
}

}  // namespace
}  // namespace korva
