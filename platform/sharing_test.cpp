// Sharing modes between processes: every access and sharing combination of a first
// open (held by another process) against every one of a second open (this process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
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

// The markers a Windows open with this access and sharing tests, each for a moment
// with an exclusive lock: of each pair of which it holds one marker, the other.
std::vector<std::uint64_t> testedMarkers(const Access& a, const Sharing& s) {
  std::vector<std::uint64_t> tested;
  if (a.read != s.denyRead) tested.push_back(a.read ? kDenyReadMarker : kAccessReadMarker);
  if (a.write != s.denyWrite) tested.push_back(a.write ? kDenyWriteMarker : kAccessWriteMarker);
  return tested;
}

// Whether a read-only open can hold an exclusive lock: on Windows it can, on Linux not.
#ifdef _WIN32
constexpr bool kExclusiveOnReadOnly = true;
#else
constexpr bool kExclusiveOnReadOnly = false;
#endif

// Every combination of a first and a second open of one file, one of them by
// `other`: it opens first unless `otherSecond`. A refused "wb" never empties the file.
// `firstTesting`: the first open is caught in the middle of its tests, holding the
// markers it tests exclusively for the whole second open; the answers are the same.
// (On Linux a read-only open cannot hold an exclusive lock: those combinations are
// left out.)
void checkEveryCombination(testing::HelperProcess& other, bool otherSecond, bool firstTesting = false) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  int checked = 0;
  for (const Access& a1 : kAccesses)
    for (const Sharing& s1 : kSharings)
      for (const Access& a2 : kAccesses)
        for (const Sharing& s2 : kSharings) {
          testing::writeFile(file, "content");
          const std::string where = std::string(a1.mode) + "/" + std::to_string(s1.value) + " then " +
                                    a2.mode + "/" + std::to_string(s2.value);
          OpenError error = OpenError::none;
          std::FILE* mine = nullptr;
          std::string reply;
          bool testing = true;  // the first open holds what it tests
          if (otherSecond) {
            mine = openOnce(file, a1, s1, &error);
            ASSERT_NE(mine, nullptr) << where;
            if (firstTesting)
              for (std::uint64_t m : testedMarkers(a1, s1))
                testing = testing && systemPlatform().lockRegion(mine, m, 1, LockKind::exclusive) == LockResult::granted;
            if (testing) reply = other.open(file, a2.mode, s2.value);
          } else {
            ASSERT_EQ(other.open(file, a1.mode, s1.value), "ok") << where;
            if (firstTesting)
              for (std::uint64_t m : testedMarkers(a1, s1)) testing = testing && other.lock(m, 1);
            if (testing) mine = openOnce(file, a2, s2, &error);
            reply = mine ? "ok" : testing::openErrorName(error);
          }
          if (!testing) {
            EXPECT_TRUE(!kExclusiveOnReadOnly && !a1.write) << where << ": the first open could not hold its tests";
            if (mine) systemPlatform().close(mine);
            other.close();
            ++checked;
            continue;
          }
          EXPECT_EQ(reply, compatible(a1, s1, a2, s2) ? "ok" : "sharingConflict") << where;
          if (mine) systemPlatform().close(mine);
          other.close();
          // Read once both let go: on Windows the system's own share modes keep a
          // deny-read file from the test.
          if (reply != "ok" && a1.mode[0] != 'w') {
            EXPECT_EQ(testing::readFile(file), "content") << where;
          }
          ++checked;
        }
  EXPECT_EQ(checked, 144);
}

TEST(SharingTest, EveryCombinationOfTwoProcessesFollowsTheDosRules) {
  testing::HelperProcess other;
  checkEveryCombination(other, false);
}

// A Windows open tests the markers that conflict with its own by locking each
// exclusively for a moment; an open that meets such a test is not refused for it.
TEST(SharingTest, AnOpenThatMeetsAnotherOpensTestOfAMarkerIsNotRefusedForIt) {
  testing::HelperProcess other;
  checkEveryCombination(other, false, true);
  checkEveryCombination(other, true, true);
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

#ifndef _WIN32
// The check needs no file of its own: a process that can open no file at all, not
// even an anonymous one, finds the service all the same.
// (The sanitizers check objects' types with files of their own: the platform's once
// before, and nothing after, as the process ends at once.)
KORVA_CHILD_MAIN(shareCheckWithoutFiles) {
  Platform& os = systemPlatform();
  os.exists(".");
  testing::forbidNewFiles();
  std::printf("%02X\n", os.shareInstallCheck());
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(SharingTest, TheShareServiceIsFoundByAProcessThatCanOpenNoFile) {
  testing::TempDir dir;
  const testing::ProgramResult r =
      testing::runProgram({testing::testBinary(), testing::childFlag(), "shareCheckWithoutFiles"}, dir.path());
  EXPECT_EQ(r.output, "FF\n");
  EXPECT_EQ(r.status, 0);
}
#endif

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
  EXPECT_EQ(os.lockRegion(mine, 2047, 1, LockKind::exclusive), LockResult::conflict);  // the other's last byte
  EXPECT_EQ(os.lockRegion(mine, 2047, 1, LockKind::shared), LockResult::conflict);
  EXPECT_EQ(os.lockRegion(mine, 2048, 1024, LockKind::exclusive), LockResult::granted);
  EXPECT_TRUE(os.unlockRegion(mine, 2048, 1024));
  EXPECT_EQ(os.lockRegion(mine, 0, 4096, LockKind::exclusive), LockResult::conflict);
  // Two opens of one process conflict as two processes do.
  std::FILE* again = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(os.lockRegion(mine, 6000, 10, LockKind::exclusive), LockResult::granted);
  EXPECT_EQ(os.lockRegion(again, 6005, 10, LockKind::exclusive), LockResult::conflict);
  EXPECT_EQ(os.lockRegion(again, 6005, 10, LockKind::shared), LockResult::conflict);
  os.close(again);
  os.close(mine);
}

// Readers never wait for readers: two shared locks of the same bytes, one of them
// by `other`, are both granted, and any overlap with an exclusive lock is refused,
// whichever came first, also on a read-only open.
void checkSharedAndExclusiveLocks(testing::HelperProcess& other) {
  testing::TempDir dir;
  const std::string file = dir / "DATA.DAT";
  testing::writeFile(file, std::string(4096, 'x'));
  ASSERT_EQ(other.open(file, "r+b", kDenyNone), "ok");
  Platform& os = systemPlatform();
  const struct {
    LockKind theirs, mine;
    bool granted;
  } cases[] = {
      {LockKind::shared, LockKind::shared, true},
      {LockKind::shared, LockKind::exclusive, false},
      {LockKind::exclusive, LockKind::shared, false},
      {LockKind::exclusive, LockKind::exclusive, false},
  };
  for (const Access& access : {kAccesses[0], kAccesses[1]})
    for (const auto& c : cases) {
      const std::string where = std::string(access.mode) + (c.theirs == LockKind::shared ? " shared" : " exclusive") +
                                (c.mine == LockKind::shared ? " then shared" : " then exclusive");
      OpenError error;
      std::FILE* mine = openOnce(file, access, kSharings[0], &error);
      ASSERT_NE(mine, nullptr);
      ASSERT_TRUE(other.lock(1024, 1024, c.theirs)) << where;
      // On Linux a read-only open cannot hold an exclusive lock, which waiting cannot
      // change; on Windows it can.
      const bool exclusiveOnReadOnly = !kExclusiveOnReadOnly && !access.write && c.mine == LockKind::exclusive;
      const LockResult expected = exclusiveOnReadOnly ? LockResult::notSupported
                                  : c.granted         ? LockResult::granted
                                                      : LockResult::conflict;
      EXPECT_EQ(os.lockRegion(mine, 1536, 1024, c.mine), expected) << where;
      ASSERT_TRUE(other.unlock(1024, 1024)) << where;
      // Mine first: the other's lock meets the same rule.
      if (!exclusiveOnReadOnly) {
        os.unlockRegion(mine, 1536, 1024);
        ASSERT_EQ(os.lockRegion(mine, 1536, 1024, c.mine), LockResult::granted) << where;
        EXPECT_EQ(other.lock(1024, 1024, c.theirs), c.granted) << where;
        if (c.granted) other.unlock(1024, 1024);
      }
      os.close(mine);  // drops every lock of this open
    }
}

TEST(SharingTest, SharedLocksAdmitEachOtherAndKeepExclusiveOnesOut) {
  testing::HelperProcess other;
  checkSharedAndExclusiveLocks(other);
}

}  // namespace
}  // namespace korva

#ifndef _WIN32
namespace korva {
namespace {

// A Linux node and a Windows node (the Windows test binary under Wine) on one file.
class MixedNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::windowsNode().empty()) GTEST_SKIP() << "no Windows node: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  }
};

TEST_F(MixedNodesTest, EveryCombinationFollowsTheDosRulesWhicheverOpensFirst) {
  testing::HelperProcess windows(testing::windowsNode());
  checkEveryCombination(windows, false);
  checkEveryCombination(windows, true);
}

TEST_F(MixedNodesTest, AnOpenThatMeetsAnotherOpensTestOfAMarkerIsNotRefusedForIt) {
  testing::HelperProcess windows(testing::windowsNode());
  checkEveryCombination(windows, false, true);
  checkEveryCombination(windows, true, true);
}

TEST_F(MixedNodesTest, SharedLocksAdmitEachOtherAndKeepExclusiveOnesOut) {
  testing::HelperProcess windows(testing::windowsNode());
  checkSharedAndExclusiveLocks(windows);
}

// Opens that do not conflict never refuse each other, however they meet: a Windows
// node opening over and over while this node does, each open a single attempt.
TEST_F(MixedNodesTest, OpensThatDoNotConflictAreNeverRefusedWhileTheyMeet) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  testing::writeFile(file, "content");
  testing::HelperProcess windows(testing::windowsNode());
  ASSERT_EQ(windows.command("openloop rb 64 " + file), "ok");
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    OpenError error;
    std::FILE* mine = openOnce(file, kAccesses[1], kSharings[0], &error);
    if (mine) systemPlatform().close(mine);
    else ++refused;
  }
  const std::string theirs = windows.command("stop");
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(theirs.substr(theirs.find(' ')), " 0") << theirs;
  EXPECT_NE(theirs.substr(0, 2), "0 ") << theirs;  // it did open meanwhile
}

TEST_F(MixedNodesTest, RegionLocksAndUpdateLocksExcludeEachOther) {
  testing::TempDir dir;
  const std::string file = dir / "DATA.DAT";
  testing::writeFile(file, std::string(8192, 'x'));
  testing::HelperProcess windows(testing::windowsNode());
  ASSERT_EQ(windows.open(file, "r+b", kDenyNone), "ok");
  OpenError error;
  std::FILE* mine = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(mine, nullptr);
  Platform& os = systemPlatform();

  ASSERT_TRUE(windows.lock(1024, 1024));
  EXPECT_EQ(os.lockRegion(mine, 2047, 1, LockKind::exclusive), LockResult::conflict);
  EXPECT_EQ(os.lockRegion(mine, 2048, 1024, LockKind::exclusive), LockResult::granted);
  EXPECT_FALSE(windows.lock(3000, 100));
  EXPECT_TRUE(os.unlockRegion(mine, 2048, 1024));
  EXPECT_TRUE(windows.lock(3000, 100));

  ASSERT_TRUE(windows.takeUpdateLock());
  EXPECT_EQ(os.lockRegion(mine, kUpdateLockOffset, 1, LockKind::exclusive), LockResult::conflict);
  windows.close();  // its locks go with it
  ASSERT_EQ(os.lockRegion(mine, kUpdateLockOffset, 1, LockKind::exclusive), LockResult::granted);
  ASSERT_EQ(windows.open(file, "r+b", kDenyNone), "ok");
  EXPECT_FALSE(windows.takeUpdateLock());
  EXPECT_TRUE(os.unlockRegion(mine, kUpdateLockOffset, 1));
  EXPECT_TRUE(windows.takeUpdateLock());
  os.close(mine);
}

}  // namespace
}  // namespace korva
#endif
