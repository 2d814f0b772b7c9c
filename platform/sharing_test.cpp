// Sharing modes between processes: every access and sharing combination of a first
// open (held by another process) against every one of a second open (this process).
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

struct Access {
  const char* mode;
  bool read, write;
};
const Access kAccesses[] = {{"rb", true, false}, {"r+b", true, true}, {"wb", false, true}};

struct Sharing {
  std::uint16_t value;
  bool denyRead, denyWrite;
};
const Sharing kSharings[] = {
    {kDenyNone, false, false}, {kDenyWrite, false, true}, {kDenyRead, true, false}, {kDenyAll, true, true}};

// DOS rules: an access is refused while another open denies it, and a deny is
// refused while another open has that access.
bool compatible(const Access& a1, const Sharing& s1, const Access& a2, const Sharing& s2) {
  return !(s1.denyRead && a2.read) && !(s1.denyWrite && a2.write) && !(s2.denyRead && a1.read) &&
         !(s2.denyWrite && a1.write);
}

std::FILE* openOnce(const std::string& path, const Access& a, const Sharing& s, OpenError* error) {
  const auto disposition = a.mode[0] == 'w' ? OpenDisposition::createOrTruncate : OpenDisposition::openExisting;
  return systemPlatform().openShared(path.c_str(), a.mode, s.value, disposition, error);
}

TEST(SharingTest, EveryCombinationOfTwoProcessesFollowsTheDosRules) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  testing::HelperProcess first;
  int checked = 0;
  for (const Access& a1 : kAccesses)
    for (const Sharing& s1 : kSharings)
      for (const Access& a2 : kAccesses)
        for (const Sharing& s2 : kSharings) {
          testing::writeFile(file, "content");
          ASSERT_EQ(first.open(file, a1.mode, s1.value), "ok");
          testing::writeFile(file, "content");  // a first "wb" emptied it
          OpenError error = OpenError::none;
          std::FILE* second = openOnce(file, a2, s2, &error);
          const bool expected = compatible(a1, s1, a2, s2);
          const std::string where = std::string(a1.mode) + "/" + std::to_string(s1.value) + " then " +
                                    a2.mode + "/" + std::to_string(s2.value);
          EXPECT_EQ(second != nullptr, expected) << where;
          if (second) {
            systemPlatform().close(second);
          } else {
            EXPECT_EQ(error, OpenError::sharingConflict) << where;
            // A refused "wb" never empties the file.
            EXPECT_EQ(testing::readFile(file), "content") << where;
          }
          first.close();
          ++checked;
        }
  EXPECT_EQ(checked, 144);
}

TEST(SharingTest, MarkersGoAwayWithTheLastClose) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  testing::writeFile(file, "x");
  testing::HelperProcess other;
  ASSERT_EQ(other.open(file, "rb", kDenyWrite), "ok");
  OpenError error;
  EXPECT_EQ(openOnce(file, kAccesses[1], kSharings[0], &error), nullptr);
  other.close();
  std::FILE* now = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(now, nullptr);
  systemPlatform().close(now);
}

TEST(SharingTest, TheShareServiceIsFoundOnThisSystem) {
  EXPECT_EQ(systemPlatform().shareInstallCheck(), 0xFF);
}

TEST(SharingTest, RegionLocksConflictBetweenOpensAndNeverWait) {
  testing::TempDir dir;
  const std::string file = dir / "DATA.DAT";
  testing::writeFile(file, std::string(8192, 'x'));
  testing::HelperProcess other;
  ASSERT_EQ(other.open(file, "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.lock(1024, 1024));

  OpenError error;
  std::FILE* mine = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(mine, nullptr);
  Platform& os = systemPlatform();
  EXPECT_EQ(os.lockRegion(mine, 2047, 1), LockResult::conflict);  // overlaps the other's last byte
  EXPECT_EQ(os.lockRegion(mine, 2048, 1024), LockResult::granted);
  EXPECT_TRUE(os.unlockRegion(mine, 2048, 1024));
  EXPECT_EQ(os.lockRegion(mine, 0, 4096), LockResult::conflict);
  // A read-only open can hold only a shared lock; it still keeps a writer's lock out.
  std::FILE* reader = openOnce(file, kAccesses[0], kSharings[0], &error);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(os.lockRegion(reader, 4096, 16), LockResult::granted);
  EXPECT_FALSE(other.lock(4100, 4));
  os.close(reader);
  EXPECT_TRUE(other.lock(4100, 4));
  // Two opens of one process conflict as two processes do.
  std::FILE* again = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(os.lockRegion(mine, 6000, 10), LockResult::granted);
  EXPECT_EQ(os.lockRegion(again, 6005, 10), LockResult::conflict);
  os.close(again);
  os.close(mine);
}

}  // namespace
}  // namespace korva
