/*
 * Checks that an `UpdateLock` releases its lock when its scope ends, but sends no unlock for a
 * stream that was closed in the meantime.
 */
#include "shareio/update_lock.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/share_markers.hpp"
#include "shareio/share.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

// Records the streams whose update lock is released.
struct UnlockRecorder : testing::FakePlatform {
  std::vector<std::FILE*> updateUnlocks;
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    // Other unlocks pass through uncounted.
    if (offset == kUpdateLockOffset) updateUnlocks.push_back(stream);
    return FakePlatform::unlockRegion(stream, offset, length);
  }
};

TEST(UpdateLockTest, IsReleasedOnlyWhileItsStreamIsStillOpen) {
  testing::TempDir dir;
  testing::writeFile(dir / "DATA.DAT", "x");
  shareInstalled = 1;
  // Declared before the scope that puts it in place, so it is destroyed after that scope.
  UnlockRecorder fake;
  ScopedPlatform scope(fake);
  std::FILE* stream = sharedOpen((dir / "DATA.DAT").c_str(), "r+b", kDenyNone);
  ASSERT_NE(stream, nullptr);
  {
    UpdateLock lock(stream);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_EQ(fake.updateUnlocks, std::vector<std::FILE*>{stream});
  {
    UpdateLock lock(stream);
    closeStream(stream);  // as a transfer that opens its file again does
  }
  // Still the one release of the first block: the end of the second lock added none.
  EXPECT_EQ(fake.updateUnlocks.size(), 1u);
  shareInstalled = 0;
}

}  // namespace
}  // namespace korva
