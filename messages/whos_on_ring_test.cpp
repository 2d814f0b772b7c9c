#include "messages/whos_on_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/linux_or_wine.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

// A record whose uninterpreted bytes and reserved area are not zero, so that what
// a ring operation keeps and what it clears shows.
WhosOnRecord makeRecord(std::uint16_t head, std::uint16_t tail) {
  WhosOnRecord r;
  std::memset(&r, 0x5A, sizeof r);
  std::memset(r.ring, 0, sizeof r.ring);
  std::memset(r.reserved, 0xEE, sizeof r.reserved);
  r.ringHead.set(head);
  r.ringTail.set(tail);
  return r;
}

std::string bytesOf(const WhosOnRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// Bytes of every value, 0 and 0xFF among them, in an order that does not repeat soon.
std::string traffic(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

class WhosOnRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shareInstalled = 1;
    writeRecords({makeRecord(0, 0), makeRecord(0, 0), WhosOnRecord{}});
  }

  void writeRecords(const std::vector<WhosOnRecord>& records) {
    testing::writeFile(file(), testing::recordBytes(records));
    openWhosOn(whosOnFile);
    ASSERT_EQ(whosOnFile.isOpen, 1);
  }
  std::string file() const { return bbs / "MWORK/WHOSON.DAT"; }
  std::string contents() const { return testing::readFile(file()); }
  WhosOnRecord stored(int record) const {
    WhosOnRecord r;
    const std::string all = contents();
    EXPECT_GE(all.size(), record * sizeof r);
    std::memcpy(&r, all.data() + (record - 1) * sizeof r, sizeof r);
    return r;
  }
  std::string takeAll(std::int16_t record) {
    std::string out;
    for (int b; (b = ringGet(whosOnFile, record)) >= 0;) out += static_cast<char>(b);
    return out;
  }

  testing::DataSetScope bbs;
};

TEST_F(WhosOnRingTest, ARecordOfZeroBytesOrNoneIsAnEmptyRing) {
  const std::string before = contents();
  // zero bytes, beyond the end, no record number: one read each, or none
  for (auto [record, reads] : {std::pair<std::int16_t, std::size_t>{3, 2}, {4, 2}, {100, 2}, {0, 0}, {-1, 0}}) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(ringPending(whosOnFile, record), 0) << record;
    EXPECT_EQ(ringGet(whosOnFile, record), -1) << record;
    EXPECT_EQ(fake.locks.size(), reads) << record;
  }
  EXPECT_EQ(contents(), before);  // nothing was written

  whosOnFile.close();
  EXPECT_EQ(ringPending(whosOnFile, 1), 0);
  EXPECT_EQ(ringGet(whosOnFile, 1), -1);
  EXPECT_EQ(ringPut(whosOnFile, 1, 'a'), 0u);
  EXPECT_EQ(ringPutString(whosOnFile, 1, "abc"), 0u);
  EXPECT_EQ(contents(), before);
}

TEST_F(WhosOnRingTest, EveryByteValueComesBackAsItWasPut) {
  EXPECT_EQ(ringPut(whosOnFile, 1, 0xFF), 1u);
  EXPECT_EQ(ringPut(whosOnFile, 1, 0x00), 1u);
  EXPECT_EQ(ringPut(whosOnFile, 1, 0x1FE), 1u);  // only the low 8 bits
  EXPECT_EQ(ringPending(whosOnFile, 1), 1);
  EXPECT_EQ(ringGet(whosOnFile, 1), 255);
  EXPECT_EQ(ringGet(whosOnFile, 1), 0);
  EXPECT_EQ(ringGet(whosOnFile, 1), 0xFE);
  EXPECT_EQ(ringGet(whosOnFile, 1), -1);
  EXPECT_EQ(ringPending(whosOnFile, 1), 0);
  EXPECT_EQ(ringPending(whosOnFile, 2), 0);  // the other record's ring is its own
}

TEST_F(WhosOnRingTest, BytesKeepTheirOrderAcrossTheStepFrom1023To0) {
  writeRecords({makeRecord(1020, 1020)});
  EXPECT_EQ(ringPutString(whosOnFile, 1, "0123"), 4u);
  EXPECT_EQ(ringPut(whosOnFile, 1, '4'), 1u);
  EXPECT_EQ(ringPutString(whosOnFile, 1, "56789"), 5u);
  const WhosOnRecord r = stored(1);
  EXPECT_EQ(r.ringHead.get(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ring + 1020), 4), "0123");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ring), 6), "456789");
  EXPECT_EQ(takeAll(1), "0123456789");
  EXPECT_EQ(stored(1).ringTail.get(), 6);
}

TEST_F(WhosOnRingTest, AStringEndsAtItsFirstNul) {
  EXPECT_EQ(ringPutString(whosOnFile, 1, std::string("ab\0cd", 5)), 2u);
  EXPECT_EQ(ringPutString(whosOnFile, 1, std::string("\0z", 2)), 0u);
  EXPECT_EQ(stored(1).ringHead.get(), 2);
  EXPECT_EQ(takeAll(1), "ab");
}

TEST_F(WhosOnRingTest, AFullRingKeepsItsPendingBytesAndDropsWhatDoesNotFit) {
  const std::string bytes = traffic(1023);
  for (char c : bytes) ASSERT_EQ(ringPut(whosOnFile, 1, static_cast<std::uint8_t>(c)), 1u);
  const std::string full = contents();
  EXPECT_EQ(ringPut(whosOnFile, 1, 'x'), 0u);
  EXPECT_EQ(ringPutString(whosOnFile, 1, "xyz"), 0u);
  EXPECT_EQ(contents(), full);  // reserved bytes were zero already; nothing else moved
  EXPECT_EQ(takeAll(1), bytes);

  // A string that overflows stores what fits, in one read and one write.
  writeRecords({makeRecord(5, 10)});  // 1019 pending
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(ringPutString(whosOnFile, 1, "abcdefgh"), 4u);
  EXPECT_EQ(fake.locks.size(), 2u);
  EXPECT_EQ(stored(1).ringHead.get(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored(1).ring + 5), 4), "abcd");
}

TEST_F(WhosOnRingTest, EachChangeIsOneReadAndOneWriteThatZeroesTheReservedBytes) {
  struct Case {
    const char* operation;
    std::uint16_t head, tail;
    long (*run)();
    long result;
    std::uint16_t headAfter, tailAfter;
  } cases[] = {
      {"ringGet", 7, 3, [] { return long{ringGet(whosOnFile, 2)}; }, 0, 7, 4},
      {"ringPut", 7, 3, [] { return long(ringPut(whosOnFile, 2, 'p')); }, 1, 8, 3},
      {"ringPutString", 1023, 3, [] { return long(ringPutString(whosOnFile, 2, "ab")); }, 2, 1, 3},
      {"ringPutString of nothing", 7, 3, [] { return long(ringPutString(whosOnFile, 2, "")); }, 0, 7, 3},
  };
  for (const Case& c : cases) {
    writeRecords({makeRecord(0, 0), makeRecord(c.head, c.tail), makeRecord(0, 0)});
    const WhosOnRecord before = stored(2);
    const std::string all = contents();
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(c.run(), c.result) << c.operation;
    EXPECT_EQ(fake.locks, (std::vector<testing::RegionCall>{{4096, 4096, true, LockKind::shared},
                                                             {4096, 4096, true, LockKind::exclusive}}))
        << c.operation;
    EXPECT_EQ(fake.updateLocks, 1) << c.operation;

    const WhosOnRecord after = stored(2);
    EXPECT_EQ(after.ringHead.get(), c.headAfter) << c.operation;
    EXPECT_EQ(after.ringTail.get(), c.tailAfter) << c.operation;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.reserved), 3003), std::string(3003, '\0'))
        << c.operation;
    EXPECT_EQ(bytesOf(after).substr(0, 61), bytesOf(before).substr(0, 61)) << c.operation;
    EXPECT_EQ(bytesOf(after).substr(1085, 4), bytesOf(before).substr(1085, 4)) << c.operation;
    EXPECT_EQ(contents().substr(0, 4096), all.substr(0, 4096)) << c.operation;
    EXPECT_EQ(contents().substr(8192), all.substr(8192)) << c.operation;
  }

  // Looking is a plain read: one shared record lock and no update lock.
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(ringPending(whosOnFile, 2), 1);
  EXPECT_EQ(fake.locks, (std::vector<testing::RegionCall>{{4096, 4096, true, LockKind::shared}}));
  EXPECT_EQ(fake.updateLocks, 0);
}

TEST_F(WhosOnRingTest, IndicesOutsideTheRingLeaveTheRecordAlone) {
  for (auto [head, tail] : {std::pair<int, int>{1024, 0}, {0, 1024}, {5, 0xFFFF}, {2000, 2000}}) {
    writeRecords({makeRecord(static_cast<std::uint16_t>(head), static_cast<std::uint16_t>(tail))});
    const std::string before = contents();
    EXPECT_EQ(ringPending(whosOnFile, 1), 0) << head << ' ' << tail;
    EXPECT_EQ(ringGet(whosOnFile, 1), -1) << head << ' ' << tail;
    EXPECT_EQ(ringPut(whosOnFile, 1, 'a'), 0u) << head << ' ' << tail;
    EXPECT_EQ(ringPutString(whosOnFile, 1, ""), 0u) << head << ' ' << tail;
    EXPECT_EQ(contents(), before) << head << ' ' << tail;
  }
}

TEST_F(WhosOnRingTest, AStrayRingIsEmptiedAndSaysWhatWasPending) {
  struct Case {
    std::uint16_t head, tail, dropped;
  };
  for (const Case c : {Case{1024, 0, 0}, {1030, 1020, 10}, {3, 1034, 1017}, {5, 0xFFFF, 6}, {2000, 2000, 0}}) {
    writeRecords({makeRecord(7, 7), makeRecord(c.head, c.tail)});
    const WhosOnRecord before = stored(2);
    std::uint16_t dropped = 0xAAAA;
    EXPECT_EQ(emptyStrayRing(whosOnFile, 2, &dropped), RingEmptied::emptied) << c.head << ' ' << c.tail;
    EXPECT_EQ(dropped, c.dropped) << c.head << ' ' << c.tail;
    WhosOnRecord want = before;
    want.ringHead.set(0);
    want.ringTail.set(0);
    std::memset(want.reserved, 0, sizeof want.reserved);
    EXPECT_EQ(bytesOf(stored(2)), bytesOf(want)) << c.head << ' ' << c.tail;
    EXPECT_EQ(bytesOf(stored(1)), bytesOf(makeRecord(7, 7)));
    // It passes bytes again.
    EXPECT_EQ(ringPutString(whosOnFile, 2, "ok"), 2u);
    EXPECT_EQ(takeAll(2), "ok");
  }
  // A ring within the format, pending bytes and all, is left as it is.
  writeRecords({makeRecord(9, 3)});
  const std::string before = contents();
  std::uint16_t dropped = 0;
  EXPECT_EQ(emptyStrayRing(whosOnFile, 1, &dropped), RingEmptied::inFormat);
  EXPECT_EQ(emptyStrayRing(whosOnFile, 2, &dropped), RingEmptied::failed);  // no such record
  EXPECT_EQ(contents(), before);
}

TEST_F(WhosOnRingTest, APutBeyondTheEndWritesTheRecord) {
  EXPECT_EQ(ringPut(whosOnFile, 5, 'x'), 1u);
  ASSERT_EQ(testing::fileLengthAt(file()), 5 * 4096);
  WhosOnRecord want{};
  want.ring[0] = 'x';
  want.ringHead.set(1);
  EXPECT_EQ(bytesOf(stored(5)), bytesOf(want));
  EXPECT_EQ(ringPending(whosOnFile, 4), 0);  // skipped over: an empty ring
  EXPECT_EQ(takeAll(5), "x");

  // A missing WHOSON.DAT is created empty by the open.
  whosOnFile.close();
  std::remove(file().c_str());
  openWhosOn(whosOnFile);
  EXPECT_EQ(ringPending(whosOnFile, 1), 0);
  EXPECT_EQ(ringPutString(whosOnFile, 1, "hi"), 2u);
  EXPECT_EQ(testing::fileLengthAt(file()), 4096);
  EXPECT_EQ(takeAll(1), "hi");
}

TEST_F(WhosOnRingTest, NoChangeWithoutTheUpdateLock) {
  ASSERT_EQ(ringPut(whosOnFile, 1, 'a'), 1u);
  const std::string before = contents();
  {
    testing::HelperProcess other;
    ASSERT_EQ(other.open(file(), "r+b", kDenyNone), "ok");
    ASSERT_TRUE(other.takeUpdateLock());
    FakePlatform fake;  // the polls pause without sleeping
    ScopedPlatform scope(fake);
    EXPECT_EQ(ringGet(whosOnFile, 1), -1);
    EXPECT_EQ(ringPut(whosOnFile, 1, 'b'), 0u);
    EXPECT_EQ(ringPutString(whosOnFile, 1, "cd"), 0u);
    EXPECT_EQ(ringPending(whosOnFile, 1), 1);  // a plain read does not wait for it
    EXPECT_EQ(fake.locks.size(), 1u);
    EXPECT_FALSE(fake.pauses.empty());
  }
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(takeAll(1), "a");
}

TEST_F(WhosOnRingTest, ARecordThatStaysLockedChangesNothing) {
  ASSERT_EQ(ringPut(whosOnFile, 1, 'a'), 1u);
  const std::string before = contents();
  // Under the update lock the read gives up after its first round rather than
  // reopen the file, which would close the stream that holds the lock.
  struct WatchingPlatform : FakePlatform {
    int closedStreamUses = 0;
    bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
      if (!isRegisteredStream(stream)) ++closedStreamUses;
      return FakePlatform::unlockRegion(stream, offset, length);
    }
  } fake;
  ScopedPlatform scope(fake);
  fake.refuseEveryLock = true;
  EXPECT_EQ(ringPut(whosOnFile, 1, 'b'), 0u);
  EXPECT_EQ(ringGet(whosOnFile, 1), -1);
  EXPECT_TRUE(fake.closed.empty());
  EXPECT_EQ(fake.closedStreamUses, 0);
  fake.refuseEveryLock = false;
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(takeAll(1), "a");
}

constexpr std::int16_t kSharedRecord = 2;
constexpr std::size_t kTrafficBytes = testing::linuxOrWine<std::size_t>(100000, 20000);

bool openRingInChild(const std::vector<std::string>& args) {
  mainNodePath = args.at(0);
  detectShare();
  openWhosOn(whosOnFile);
  return shareInstalled == 1 && whosOnFile.isOpen == 1;
}

using Clock = std::chrono::steady_clock;
// A bound for a stuck peer, far above the time the traffic takes: a second or two on
// Linux; under Wine, where every lock is a call to the Wine server, some three
// seconds for its fifth of the bytes, and some forty beside the suite's other tests on
// a loaded machine.
constexpr auto kGiveUpAfter = std::chrono::seconds(testing::linuxOrWine(90, 300));

// Puts the traffic in chunks of varying size, now and then a single byte, and each
// NUL byte on its own (a text ends at its NUL); what a full ring does not take is
// put again a moment later.
KORVA_CHILD_MAIN(ringPutter) {
  if (!openRingInChild(args)) return 3;
  const std::string bytes = traffic(kTrafficBytes);
  const auto start = Clock::now();
  std::size_t sent = 0;
  for (unsigned turn = 0; sent < bytes.size(); ++turn) {
    if (Clock::now() - start > kGiveUpAfter) return 2;
    const std::size_t upToNul = bytes[sent] == 0 ? 1 : bytes.find('\0', sent) - sent;
    const std::size_t want =
        std::min<std::size_t>({turn % 7 == 0 ? 1u : 1 + turn * 389 % 1023, bytes.size() - sent, upToNul});
    const std::size_t stored =
        want == 1 ? ringPut(whosOnFile, kSharedRecord, static_cast<std::uint8_t>(bytes[sent]))
                  : ringPutString(whosOnFile, kSharedRecord, std::string_view(bytes).substr(sent, want));
    sent += stored;
    if (stored < want) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Takes bytes until it has as many as were put, and writes them to its file.
KORVA_CHILD_MAIN(ringTaker) {
  if (!openRingInChild(args)) return 3;
  const auto start = Clock::now();
  std::string got;
  got.reserve(kTrafficBytes);
  while (got.size() < kTrafficBytes && Clock::now() - start < kGiveUpAfter) {
    const int b = ringGet(whosOnFile, kSharedRecord);
    if (b >= 0) got += static_cast<char>(b);
    else std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  testing::writeFile(args.at(1), got);
  return got.size() == kTrafficBytes ? 0 : 2;
}

TEST_F(WhosOnRingTest, TwoProcessesPassTensOfThousandsOfBytesWithoutLossOrRepeat) {
  detectShare();
  ASSERT_EQ(shareInstalled, 1);
  const std::string before = contents();
  const std::string received = bbs / "received";
  const testing::ChildId taker = testing::spawnChild("ringTaker", {mainNodePath, received});
  const testing::ChildId putter = testing::spawnChild("ringPutter", {mainNodePath});
  EXPECT_EQ(testing::waitChild(putter), 0);
  EXPECT_EQ(testing::waitChild(taker), 0);

  const std::string got = testing::readFile(received);
  const std::string want = traffic(kTrafficBytes);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  EXPECT_EQ(ringPending(whosOnFile, kSharedRecord), 0);  // nothing left over
  // The rest of the file and of the record is as it was.
  const std::string after = contents();
  EXPECT_EQ(after.substr(0, 4096), before.substr(0, 4096));
  EXPECT_EQ(after.substr(8192), before.substr(8192));
  EXPECT_EQ(after.substr(4096, 61), before.substr(4096, 61));
  EXPECT_EQ(after.substr(4096 + 1085, 4), before.substr(4096 + 1085, 4));
}

}  // namespace
}  // namespace korva
