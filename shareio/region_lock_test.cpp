/*
 * Checks how the platform's one-byte answer becomes the installed flag, using a fake platform.
 */
#include "shareio/region_lock.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "testing/fake_platform.hpp"

namespace korva {
namespace {

TEST(DetectShareTest, OnlyTheAnswerFFMeansInstalled) {
  struct Case {
    std::uint8_t al;
    std::uint16_t installed;
  } cases[] = {{0xFF, 1}, {0x00, 0}, {0x01, 0}, {0xFE, 0}};
  for (const Case& c : cases) {
    testing::FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.shareAnswer = c.al;
    // Starts from a value that is neither outcome, so a flag left unwritten fails each case.
    shareInstalled = 7;
    detectShare();
    EXPECT_EQ(shareInstalled, c.installed) << int(c.al);
  }
  shareInstalled = 0;
}

}  // namespace
}  // namespace korva
