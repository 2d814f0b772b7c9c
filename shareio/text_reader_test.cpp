/*
 * Runs the text reader on real files in a temporary directory and compares what comes out, by
 * characters and by lines, with the text expected. Where a test has to count or refuse locks,
 * opens and pauses, a `FakePlatform` is put in place for its scope. Two tests bring in a second
 * process, one that holds a record lock inside a chunk and one that appends while the reader is at
 * work. The slot table and `shareInstalled` are global, so the fixture puts both back after each
 * test.
 */
#include "shareio/text_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shareio/block_io.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::RegionCall;

// Tests may end with readers still open: `TearDown` closes whatever the slots hold. The next test
// relies on that, since the slot test expects its first open to land in slot 0.
class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { shareInstalled = 1; }
  void TearDown() override {
    closeAllTextReaders();
    shareInstalled = 0;
  }

  SharedTextReader* openWith(const std::string& bytes) {
    testing::writeFile(file, bytes);
    return openTextReader(file.c_str());
  }

  testing::TempDir dir;
  std::string file = dir / "TEXT.TXT";
};

// Every character up to the end of the text; the end is final.
std::string readAll(SharedTextReader* reader) {
  std::string text;
  for (int ch; (ch = textReaderGetc(reader)) != -1;) text += static_cast<char>(ch);
  // At the end `position` equals `length`, so each further call fails in `refill` before any lock
  // or read, however often it is made.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(textReaderGetc(reader), -1);
  return text;
}

// The same through lines of at most count - 1 characters; a LF ends its line.
std::string readAllLines(SharedTextReader* reader, std::int16_t count) {
  std::string text;
  std::vector<char> line(static_cast<std::size_t>(count));
  while (textReaderGets(line.data(), count, reader)) {
    // Taken up to its NUL, so a text read through here must hold no zero byte.
    const std::string got = line.data();
    const auto lf = got.find('\n');
    EXPECT_TRUE(lf == std::string::npos || lf + 1 == got.size()) << got;
    text += got;
  }
  EXPECT_EQ(textReaderGets(line.data(), count, reader), nullptr);
  return text;
}

// Compares long texts by their first difference rather than printing them whole.
::testing::AssertionResult sameText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The search stops at the end of the shorter text. When one text is the beginning of the other,
  // the offset shown is therefore the shorter length.
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size()
                                       << ", first difference at " << at;
}

const std::string kChunkOfX(30718, 'x');  // the first chunk then ends with two more bytes

TEST_F(TextReaderTest, FoldsCrLfAndStopsAtCtrlZAlsoAcrossChunkBoundaries) {
  struct Case {
    std::string bytes, text;
  };
  const std::string cr2 = "\r\r";
  // Each case gives the file's bytes and the text they must become. In "\r\r\x1aA" the reader
  // counts two CRs, meets the Ctrl-Z and moves `position` to the end; the call returns one CR and
  // leaves one pending, which the next call gives before the -1. In the cases with 30725 CRs, 2 of
  // them lie in the first chunk, 30720 fill the second and 3 open the third, so the count has to
  // last over two refills.
  const std::vector<Case> cases = {
      {"", ""},
      {"AB\r\nCD", "AB\nCD"},
      {"A\rB", "A\rB"},
      {"A\nB\n\nC", "A\nB\n\nC"},
      {"A\r", "A\r"},
      {"\r\r\n", "\n"},
      {"\r\r\rA\r\n", "\r\r\rA\n"},
      {"\r\r", "\r\r"},
      {"\n\r\n\n\r", "\n\n\n\r"},
      {"AB\x1a" "CD\r\n", "AB"},
      {"\r\x1a\n", "\r"},
      {"\r\r\x1a" "A", "\r\r"},
      // the first chunk's last bytes and the second chunk's first ones
      {kChunkOfX + "x\r\nyz", kChunkOfX + "x\nyz"},
      {kChunkOfX + cr2 + "A", kChunkOfX + cr2 + "A"},
      {kChunkOfX + cr2 + "\n", kChunkOfX + "\n"},
      {kChunkOfX + cr2 + "\x1a" "B", kChunkOfX + cr2},
      {kChunkOfX + cr2, kChunkOfX + cr2},
      // a run of CRs across three refills
      {kChunkOfX + std::string(30725, '\r') + "A", kChunkOfX + std::string(30725, '\r') + "A"},
      {kChunkOfX + std::string(30725, '\r') + "\nA", kChunkOfX + "\nA"},
  };
  for (const Case& c : cases) {
    // A long case is named by the eight bytes from offset 30718 on, where the first chunk ends and
    // the cases differ.
    SCOPED_TRACE(c.bytes.size() < 40 ? c.bytes : "long: " + c.bytes.substr(30718, 8));
    SharedTextReader* reader = openWith(c.bytes);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(sameText(readAll(reader), c.text));
    closeTextReader(reader);
    // Count 2 leaves room for one character a call, so pending CRs must last from one call to the
    // next. Count 200 lets the bulk copy take long stretches at once.
    for (const std::int16_t count : {2, 7, 200}) {  // lines take what characters take
      SCOPED_TRACE(count);
      reader = openTextReader(file.c_str());
      EXPECT_TRUE(sameText(readAllLines(reader, count), c.text));
      closeTextReader(reader);
    }
  }
}

TEST_F(TextReaderTest, RefillsLockExactlyTheirOwnBytes) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::string bytes(65536, 'a');
  // The marks are the first bytes of the second and third chunks: a refill from a wrong offset
  // would move them, which a text of equal letters could not show.
  bytes[30720] = 'b';
  bytes[61440] = 'c';
  SharedTextReader* reader = openWith(bytes);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->length, 65536);
  EXPECT_TRUE(sameText(readAll(reader), bytes));
  // 30720 + 30720 + 4096 = 65536. The last lock stops at the length instead of covering a full
  // chunk, and the calls made after the end add no lock.
  const std::vector<RegionCall> chunks = {{0, 30720, true, LockKind::shared},
                                          {30720, 30720, true, LockKind::shared},
                                          {61440, 4096, true, LockKind::shared}};
  EXPECT_EQ(fake.locks, chunks);
  EXPECT_EQ(fake.unlocks, chunks);
}

TEST_F(TextReaderTest, AFailedRefillGivesMinusOneAndIsTriedAgain) {
  SharedTextReader* reader = openWith(kChunkOfX + "x\r\nyz");
  ASSERT_NE(reader, nullptr);
  FakePlatform fake;
  ScopedPlatform scope(fake);

  // Sixty refusals use up all the tries of one refill. `position` moves only after a whole chunk
  // has come, so the next call asks for offset 0 again.
  fake.refuseLocks = 60;
  EXPECT_EQ(textReaderGetc(reader), -1);
  EXPECT_EQ(fake.pauses.size(), 60u);
  EXPECT_EQ(reader->position, 0);
  EXPECT_EQ(textReaderGetc(reader), 'x');

  // looking past the CR that ends the chunk: the call gives the CR, the LF comes alone
  for (int i = 1; i < 30719; ++i) ASSERT_EQ(textReaderGetc(reader), 'x');
  // The 30719 letters are read, and the CR at offset 30719 is the last byte of the chunk. The next
  // call takes it, needs a refill to look further and fails, so the CR comes out as it stands. The
  // call after that refills and meets the LF with no CR counted before it.
  fake.refuseLocks = 60;
  EXPECT_EQ(textReaderGetc(reader), '\r');
  EXPECT_EQ(textReaderGetc(reader), '\n');
  EXPECT_EQ(readAll(reader), "yz");
}

TEST_F(TextReaderTest, AFileThatBecameShorterIsReadAgainFromTheSameOffset) {
  SharedTextReader* reader = openWith("ABCDEFGH");
  ASSERT_NE(reader, nullptr);
  // The reader still goes by the length 8 it measured at open. Four bytes are not the whole chunk,
  // so the refill fails and `position` stays 0.
  testing::writeFile(file, "ABCD");
  EXPECT_EQ(textReaderGetc(reader), -1);  // the chunk did not come whole
  testing::writeFile(file, "abcdefgh");
  EXPECT_EQ(readAll(reader), "abcdefgh");
}

TEST_F(TextReaderTest, GetsEndsLinesAtLfOrCountAndGivesNullAtTheEnd) {
  char line[16];
  SharedTextReader* reader = openWith("abcdefg\nhi\nho\r\nlast");
  ASSERT_NE(reader, nullptr);
  // Count 5 has room for four characters and the NUL; the rest of the line waits for the next
  // call.
  EXPECT_STREQ(textReaderGets(line, 5, reader), "abcd");
  EXPECT_STREQ(textReaderGets(line, 5, reader), "efg\n");
  // Count 1 leaves no room, so the loop never runs: an empty string comes back, not the null that
  // means the end.
  EXPECT_STREQ(textReaderGets(line, 1, reader), "");  // nothing read
  EXPECT_STREQ(textReaderGets(line, 16, reader), "hi\n");
  EXPECT_STREQ(textReaderGets(line, 16, reader), "ho\n");
  EXPECT_STREQ(textReaderGets(line, 16, reader), "last");
  // Null is returned before the closing NUL is written, so the caller's buffer keeps what it held.
  std::strcpy(line, "untouched");
  EXPECT_EQ(textReaderGets(line, 16, reader), nullptr);
  EXPECT_STREQ(line, "untouched");

  SharedTextReader* empty = openWith("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(textReaderGets(line, 16, empty), nullptr);
  EXPECT_EQ(textReaderGetc(empty), -1);
}

TEST_F(TextReaderTest, TwentySlotsTheLowestFreeOneIsTaken) {
  testing::writeFile(file, "text");
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::vector<SharedTextReader*> readers;
  for (std::size_t i = 0; i < kTextReaderSlotCount; ++i) {
    readers.push_back(openTextReader(file.c_str()));
    ASSERT_NE(readers.back(), nullptr);
    EXPECT_EQ(textReaderSlots[i].reader, readers.back());
  }
  EXPECT_EQ(openTextReader(file.c_str()), nullptr);
  // The free slot is looked for before the file is opened, so a full table costs no open attempt.
  EXPECT_EQ(fake.openAttempts, 20);  // the 21st opened nothing

  closeTextReader(readers[7]);
  EXPECT_EQ(textReaderSlots[7].inUse, 0);
  SharedTextReader* again = openTextReader(file.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(textReaderSlots[7].inUse, 1);
  EXPECT_EQ(textReaderSlots[7].reader, again);
  EXPECT_EQ(readAll(again), "text");

  // Forgets the close of reader 7, so that only the twenty closes of the next call are counted.
  fake.closed.clear();
  closeAllTextReaders();
  EXPECT_EQ(fake.closed.size(), 20u);
  for (const TextReaderSlot& slot : textReaderSlots) EXPECT_EQ(slot.inUse, 0);
}

TEST_F(TextReaderTest, AFifoIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in its file system";
#endif
  ASSERT_TRUE(testing::makeFifo(dir / "PIPE.TXT"));
  testing::FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(openTextReader((dir / "PIPE.TXT").c_str()), nullptr);  // returns, without a writer
  // One attempt and no pause: the refusal is final, unlike an open refused for the moment, which
  // is tried again after a pause.
  EXPECT_EQ(fake.openAttempts, 1);
  EXPECT_TRUE(fake.pauses.empty());
  EXPECT_TRUE(std::all_of(textReaderSlots.begin(), textReaderSlots.end(), [](auto& s) { return s.inUse == 0; }));
}

TEST_F(TextReaderTest, AReaderClosedAlreadyIsLeftAlone) {
  testing::writeFile(dir / "A.TXT", "abc");
  SharedTextReader* reader = openTextReader((dir / "A.TXT").c_str());
  ASSERT_NE(reader, nullptr);
  closeTextReader(reader);
  // The slot still holds the old pointer, and only its `inUse` of 0 keeps it from matching. The
  // pointer is compared, never followed.
  closeTextReader(reader);  // held in no slot: not freed a second time
  reader = openTextReader((dir / "A.TXT").c_str());
  ASSERT_NE(reader, nullptr);
  closeAllTextReaders();
  closeTextReader(reader);
  EXPECT_TRUE(std::all_of(textReaderSlots.begin(), textReaderSlots.end(), [](auto& s) { return s.inUse == 0; }));
}

TEST_F(TextReaderTest, AFailedOpenLeavesNothingOpen) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(openTextReader((dir / "MISSING.TXT").c_str()), nullptr);
  EXPECT_EQ(fake.openAttempts, 1);
  EXPECT_TRUE(fake.pauses.empty());

  testing::writeFile(file, "held");
  // Sixty refused opens, each followed by a pause of 1000, make the open give up; the missing file
  // above gave up at the first attempt.
  fake.refuseOpens = 60;
  EXPECT_EQ(openTextReader(file.c_str()), nullptr);
  EXPECT_EQ(fake.pauses, std::vector<unsigned>(60, 1000));
  for (const TextReaderSlot& slot : textReaderSlots) EXPECT_EQ(slot.inUse, 0);
  EXPECT_TRUE(fake.opened.empty());
}

// Another node's record lock inside the next chunk holds that refill back until it goes.
TEST_F(TextReaderTest, ARecordLockOfAnotherProcessHoldsBackItsChunk) {
  std::string bytes;
  for (int i = 0; bytes.size() < 40000; ++i) bytes += "line " + std::to_string(i) + "\n";
  SharedTextReader* reader = openWith(bytes);
  ASSERT_NE(reader, nullptr);
  testing::HelperProcess other;
  ASSERT_EQ(other.open(file, "r+b", kDenyNone), "ok");
  // Bytes 35000 to 35009 lie in the second chunk, which starts at 30720, so the first refill is
  // not held back.
  ASSERT_TRUE(other.lock(35000, 10));

  FakePlatform fake;  // real locks, pauses not slept
  ScopedPlatform scope(fake);
  std::string text;
  for (int i = 0; i < 30720; ++i) text += static_cast<char>(textReaderGetc(reader));
  EXPECT_EQ(textReaderGetc(reader), -1);
  // One lock for the first chunk and sixty refused tries for the second.
  EXPECT_EQ(fake.locks.size(), 61u);
  ASSERT_TRUE(other.unlock(35000, 10));
  text += readAll(reader);
  EXPECT_TRUE(sameText(text, bytes));
}

constexpr int kAppendedBlocks = 4000;

// Appends blocks of 'Z' lines to the file, each under its own record lock.
KORVA_CHILD_MAIN(appendText) {
  // The fixture's `SetUp` does not run for this function, so it sets the marker itself.
  shareInstalled = 1;
  std::FILE* stream = sharedOpen(args.at(0).c_str(), "r+b", kDenyNone);
  if (!stream) return 1;
  // 62 letters, CR and LF make 64 bytes, the block size that the parent's final length check
  // counts with.
  const std::string block = std::string(62, 'Z') + "\r\n";
  for (int i = 0; i < kAppendedBlocks; ++i) {
    std::fseek(stream, 0, SEEK_END);
    if (lockedWrite(block.data(), static_cast<std::uint16_t>(block.size()), 1, stream) != 1)
      return 2;
  }
  closeStream(stream);
  return 0;
}

TEST_F(TextReaderTest, TextAppendedByAnotherProcessWhileReadingIsNeverRead) {
  std::string bytes, expected;
  for (int i = 0; bytes.size() < 200000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the text";
    bytes += line + "\r\n";
    expected += line + "\n";
  }
  SharedTextReader* reader = openWith(bytes);
  ASSERT_NE(reader, nullptr);
  const testing::ChildId child = testing::spawnChild("appendText", {file});
  // Waits up to 2000 rounds for the first appended block, so that the reading starts on a file
  // already longer than the length measured at open. Six full chunks then take 184320 bytes, and
  // the seventh must be cut to the roughly 15700 that remain; a full chunk would bring in 'Z'
  // lines.
  for (int i = 0; i < 2000 && testing::fileLengthAt(file) == static_cast<long>(bytes.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(testing::fileLengthAt(file), static_cast<long>(bytes.size()));  // growing as we read

  std::string text;
  char line[100];
  while (textReaderGets(line, sizeof line, reader)) text += line;
  EXPECT_TRUE(sameText(text, expected));
  EXPECT_EQ(textReaderGets(line, sizeof line, reader), nullptr);

  EXPECT_EQ(testing::waitChild(child), 0);
  // The child has ended by now, so the length is final: 4000 blocks of 64 bytes add 256000.
  EXPECT_EQ(testing::fileLengthAt(file), static_cast<long>(bytes.size() + 64 * kAppendedBlocks));
  EXPECT_EQ(textReaderGetc(reader), -1);  // the length measured at open holds
}

}  // namespace
}  // namespace korva
