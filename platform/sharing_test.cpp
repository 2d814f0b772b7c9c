// Sharing modes between processes: every access and sharing combination of a first
// open (held by another process) against every one of a second open (this process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "testing/child_process.hpp"
#include "testing/network_share.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

// The last byte a lock can cover: its end is the largest file offset.
constexpr std::uint64_t kLastLockableByte = (std::uint64_t{1} << 63) - 2;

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
// `file` is the file as this process names it, `theirs` as `other` names it. With
// `filePerPair` each pair has a file of its own (`file` with the pair's number): on a
// network mount a close lets go of its markers a moment after it returns.
// `firstTesting`: the first open is caught in the middle of its tests, holding the
// markers it tests exclusively for the whole second open; the answers are the same.
// (On Linux a read-only open cannot hold an exclusive lock: those combinations are
// left out.)
void checkEveryCombination(testing::HelperProcess& other, bool otherSecond, const std::string& pairsFile,
                           const std::string& pairsTheirs, bool filePerPair = false, bool firstTesting = false) {
  int checked = 0;
  for (const Access& a1 : kAccesses)
    for (const Sharing& s1 : kSharings)
      for (const Access& a2 : kAccesses)
        for (const Sharing& s2 : kSharings) {
          const std::string pair = filePerPair ? "." + std::to_string(checked) : "";
          const std::string file = pairsFile + pair, theirs = pairsTheirs + pair;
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
            if (testing) reply = other.open(theirs, a2.mode, s2.value);
          } else {
            ASSERT_EQ(other.open(theirs, a1.mode, s1.value), "ok") << where;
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
  testing::TempDir dir;
  testing::HelperProcess other;
  checkEveryCombination(other, false, dir / "SHARED.DAT", dir / "SHARED.DAT");
}

// A Windows open tests the markers that conflict with its own by locking each
// exclusively for a moment; an open that meets such a test is not refused for it.
TEST(SharingTest, AnOpenThatMeetsAnotherOpensTestOfAMarkerIsNotRefusedForIt) {
  testing::TempDir dir;
  testing::HelperProcess other;
  checkEveryCombination(other, false, dir / "SHARED.DAT", dir / "SHARED.DAT", false, true);
  checkEveryCombination(other, true, dir / "SHARED.DAT", dir / "SHARED.DAT", false, true);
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
// whichever came first, also on a read-only open. `file` and `theirs` as above.
void checkSharedAndExclusiveLocks(testing::HelperProcess& other, const std::string& file, const std::string& theirs) {
  testing::writeFile(file, std::string(4096, 'x'));
  ASSERT_EQ(other.open(theirs, "r+b", kDenyNone), "ok");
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
      os.unlockRegion(mine, 1536, 1024);  // at once, where the close would let go a moment later
      os.close(mine);
    }
}

TEST(SharingTest, SharedLocksAdmitEachOtherAndKeepExclusiveOnesOut) {
  testing::TempDir dir;
  testing::HelperProcess other;
  checkSharedAndExclusiveLocks(other, dir / "DATA.DAT", dir / "DATA.DAT");
}

}  // namespace
}  // namespace korva

#ifndef _WIN32
namespace korva {
namespace {

// A lock that another open's close or death lets go of: granted at once on a local
// disk, a moment later on a network mount, where the close reaches the server after
// it returned. Tried every 10 ms for at most 10 s.
LockResult lockOnceFree(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) {
  LockResult r = LockResult::conflict;
  for (int i = 0; i < 1000 && (r = systemPlatform().lockRegion(stream, offset, length, kind)) == LockResult::conflict; ++i)
    systemPlatform().pause(10);
  return r;
}

// Record locks exclude each other across the two processes, and so does the update
// lock; a lock goes with the close of its open. `file` and `theirs` as above.
void checkRegionAndUpdateLocks(testing::HelperProcess& other, const std::string& file, const std::string& theirs) {
  testing::writeFile(file, std::string(8192, 'x'));
  ASSERT_EQ(other.open(theirs, "r+b", kDenyNone), "ok");
  OpenError error;
  std::FILE* mine = openOnce(file, kAccesses[1], kSharings[0], &error);
  ASSERT_NE(mine, nullptr);
  Platform& os = systemPlatform();

  ASSERT_TRUE(other.lock(1024, 1024));
  EXPECT_EQ(os.lockRegion(mine, 2047, 1, LockKind::exclusive), LockResult::conflict);
  EXPECT_EQ(os.lockRegion(mine, 2048, 1024, LockKind::exclusive), LockResult::granted);
  EXPECT_FALSE(other.lock(3000, 100));
  EXPECT_TRUE(os.unlockRegion(mine, 2048, 1024));
  EXPECT_TRUE(other.lock(3000, 100));

  ASSERT_TRUE(other.takeUpdateLock());
  EXPECT_EQ(os.lockRegion(mine, kUpdateLockOffset, 1, LockKind::exclusive), LockResult::conflict);
  other.close();  // its locks go with it
  ASSERT_EQ(lockOnceFree(mine, kUpdateLockOffset, 1, LockKind::exclusive), LockResult::granted);
  ASSERT_EQ(other.open(theirs, "r+b", kDenyNone), "ok");
  EXPECT_FALSE(other.takeUpdateLock());
  EXPECT_TRUE(os.unlockRegion(mine, kUpdateLockOffset, 1));
  EXPECT_TRUE(other.takeUpdateLock());
  os.close(mine);
}

// A Linux node and a Windows node (the Windows test binary under Wine) on one file.
class MixedNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::windowsNode().empty()) GTEST_SKIP() << "no Windows node: KORVA_WINE and KORVA_WINDOWS_BUILD unset";
  }
};

TEST_F(MixedNodesTest, EveryCombinationFollowsTheDosRulesWhicheverOpensFirst) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  testing::HelperProcess windows(testing::windowsNode());
  checkEveryCombination(windows, false, file, file);
  checkEveryCombination(windows, true, file, file);
}

TEST_F(MixedNodesTest, AnOpenThatMeetsAnotherOpensTestOfAMarkerIsNotRefusedForIt) {
  testing::TempDir dir;
  const std::string file = dir / "SHARED.DAT";
  testing::HelperProcess windows(testing::windowsNode());
  checkEveryCombination(windows, false, file, file, false, true);
  checkEveryCombination(windows, true, file, file, false, true);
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

TEST_F(MixedNodesTest, SharedLocksAdmitEachOtherAndKeepExclusiveOnesOut) {
  testing::TempDir dir;
  testing::HelperProcess windows(testing::windowsNode());
  checkSharedAndExclusiveLocks(windows, dir / "DATA.DAT", dir / "DATA.DAT");
}

TEST_F(MixedNodesTest, RegionLocksAndUpdateLocksExcludeEachOther) {
  testing::TempDir dir;
  testing::HelperProcess windows(testing::windowsNode());
  checkRegionAndUpdateLocks(windows, dir / "DATA.DAT", dir / "DATA.DAT");
}

// Two nodes on two machines: this process on one mount of a network share, the
// other on another mount of it, each mount a client of its own.
class TwoMountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::mountsNamed(testing::kShareMount1, testing::kShareMount2, &mount1_, &mount2_))
      GTEST_SKIP() << testing::kNoMountsReason;
    dir_ = std::make_unique<testing::SharedDir>(mount1_, mount2_);
  }
  std::string mine(const std::string& name) const { return dir_->first() + "/" + name; }
  std::string theirs(const std::string& name) const { return dir_->second() + "/" + name; }

 private:
  std::string mount1_, mount2_;
  std::unique_ptr<testing::SharedDir> dir_;
};

TEST_F(TwoMountsTest, EveryCombinationFollowsTheDosRulesWhicheverOpensFirst) {
  testing::HelperProcess other;
  checkEveryCombination(other, false, mine("SHARED.DAT"), theirs("SHARED.DAT"), true);
  checkEveryCombination(other, true, mine("SHARED.DAT"), theirs("SHARED.DAT"), true);
}

TEST_F(TwoMountsTest, SharedLocksAdmitEachOtherAndKeepExclusiveOnesOut) {
  testing::HelperProcess other;
  checkSharedAndExclusiveLocks(other, mine("DATA.DAT"), theirs("DATA.DAT"));
}

TEST_F(TwoMountsTest, RegionLocksAndUpdateLocksExcludeEachOther) {
  testing::HelperProcess other;
  checkRegionAndUpdateLocks(other, mine("DATA.DAT"), theirs("DATA.DAT"));
}

// Two nodes that create a missing file at the same moment both open it: a network
// file system may refuse one create as "exists" although no exclusive create was asked.
TEST_F(TwoMountsTest, TwoNodesCreatingOneFileAtOnceBothOpenIt) {
  testing::HelperProcess other;
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "NEW" + std::to_string(i) + ".DAT";
    ASSERT_TRUE(other.send("open w+b 64 " + theirs(name)));
    OpenError error = OpenError::none;
    std::FILE* opened = systemPlatform().openShared(mine(name).c_str(), "r+b", kDenyNone, OpenDisposition::createKeep,
                                                    &error);
    const std::string reply = other.reply();
    if (!opened || reply != "ok") {
      ++refused;
      ADD_FAILURE() << name << ": " << (opened ? "ok" : testing::openErrorName(error)) << ", theirs " << reply;
    }
    if (opened) systemPlatform().close(opened);
    other.close();
  }
  EXPECT_EQ(refused, 0);
}

// Holds a lock of a record, a share marker and the last lockable byte of the file
// args[0], says so by making args[1], and dies as a crash would once args[2] exists.
KORVA_CHILD_MAIN(lockThenDie) {
  OpenError error;
  std::FILE* file = systemPlatform().openShared(args[0].c_str(), "r+b", kDenyWrite, OpenDisposition::openExisting,
                                                &error);
  if (!file || systemPlatform().lockRegion(file, 0, 1024, LockKind::exclusive) != LockResult::granted ||
      systemPlatform().lockRegion(file, kLastLockableByte, 1, LockKind::exclusive) != LockResult::granted)
    return 1;
  testing::writeFile(args[1], "");
  while (!testing::pathExists(args[2])) systemPlatform().pause(10);
  testing::dieNow();
}

TEST_F(TwoMountsTest, LocksAndMarkersGoWithAProcessThatDies) {
  testing::writeFile(mine("DATA.DAT"), std::string(4096, 'x'));
  testing::TempDir local;  // the signals between the two, off the share
  const testing::ChildId child =
      testing::spawnChild("lockThenDie", {theirs("DATA.DAT"), local / "locked", local / "die"});
  for (int i = 0; i < 3000 && !testing::pathExists(local / "locked"); ++i) systemPlatform().pause(10);
  ASSERT_TRUE(testing::pathExists(local / "locked"));

  OpenError error;
  EXPECT_EQ(openOnce(mine("DATA.DAT"), kAccesses[1], kSharings[0], &error), nullptr);  // it denies write
  EXPECT_EQ(error, OpenError::sharingConflict);
  std::FILE* reader = openOnce(mine("DATA.DAT"), kAccesses[0], kSharings[0], &error);
  ASSERT_NE(reader, nullptr);
  Platform& os = systemPlatform();
  EXPECT_EQ(os.lockRegion(reader, 1023, 1, LockKind::shared), LockResult::conflict);
  EXPECT_EQ(os.lockRegion(reader, kLastLockableByte, 1, LockKind::shared), LockResult::conflict);

  testing::writeFile(local / "die", "");
  EXPECT_EQ(testing::waitChild(child, 30), -1);
  EXPECT_EQ(lockOnceFree(reader, 1023, 1, LockKind::shared), LockResult::granted);
  EXPECT_EQ(lockOnceFree(reader, kLastLockableByte, 1, LockKind::shared), LockResult::granted);
  os.unlockRegion(reader, 1023, 1);
  os.unlockRegion(reader, kLastLockableByte, 1);
  os.close(reader);
  // Its deny-write marker is gone too; so are this process's markers once its close is through.
  std::FILE* writer = nullptr;
  for (int i = 0; i < 1000 && !(writer = openOnce(mine("DATA.DAT"), kAccesses[1], kSharings[0], &error)); ++i)
    os.pause(10);
  EXPECT_NE(writer, nullptr) << testing::openErrorName(error);
  if (writer) os.close(writer);
}

}  // namespace
}  // namespace korva
#endif
