/*
 * Checks the message header searches by the record they return and, in several tests, by the exact
 * sequence of records they read on the way. Test headers go to M0001.HDR on disk and are opened on
 * the shared `headerFile`, so a test must write its headers before it searches. The fixture then
 * runs a search under a fake platform and turns the locks recorded there into record numbers. The
 * last tests leave the searches aside and cover how header and companion files are named, created,
 * kept and refused.
 */
#include "messages/header_search.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/stream_registry.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/fake_platform.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

// `value` defaults to 0, so a test that cares only about numbers can write `{5}`.
struct Header {
  std::int32_t number;
  std::uint32_t value = 0;
};

// The 0x33 fill leaves every byte outside the two set fields nonzero, so a search that looked at
// another field would not see a convenient zero.
MessageHeader makeHeader(const Header& h) {
  MessageHeader m;
  std::memset(&m, 0x33, sizeof m);
  m.messageNumber.set(h.number);
  m.matchValue.set(h.value);
  return m;
}

// A search's result and the records it read, in order. Every record read is one
// locked transfer of exactly its 1024 bytes, so the recorded locks tell them.
struct Searched {
  std::int16_t result;
  std::vector<std::int32_t> reads;
  bool operator==(const Searched&) const = default;
};

// Lets a failed comparison print the result and the reads instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Searched& s) {
  out << s.result << " after reading {";
  for (std::int32_t r : s.reads) out << ' ' << r;
  return out << " }";
}

class HeaderSearchTest : public ::testing::Test {
 protected:
  // Reads are told from their locks alone, so this is set before each test opens or searches a
  // file.
  void SetUp() override { shareInstalled = 1; }

  // Replaces the file and opens it again, so a test may call it repeatedly. A failed ASSERT here
  // leaves only this function, not the calling test.
  void writeHeaders(const std::vector<Header>& headers) {
    std::vector<MessageHeader> records;
    for (const Header& h : headers) records.push_back(makeHeader(h));
    testing::writeFile(bbs / "MWORK/M0001.HDR", testing::recordBytes(records));
    openMessageHeaders(headerFile, 1);
    ASSERT_EQ(headerFile.isOpen, 1);
  }

  // The fake platform is in place only while the search runs, so locks taken when the file was
  // opened are not counted as reads.
  template <typename Search>
  Searched search(Search run) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    Searched s{run(), {}};
    for (const testing::RegionCall& lock : fake.locks) {
      EXPECT_EQ(lock.length, 1024u);
      EXPECT_EQ(lock.offset % 1024, 0u);
      // Record numbers start at 1: a lock at offset 2048 is record 3.
      s.reads.push_back(static_cast<std::int32_t>(lock.offset / 1024 + 1));
    }
    return s;
  }
  Searched header(std::int32_t number) { return search([&] { return findHeader(headerFile, number); }); }
  Searched from(std::int32_t number) { return search([&] { return findHeaderFrom(headerFile, number); }); }
  Searched matching(std::uint32_t value, std::int32_t number) {
    return search([&] { return findHeaderMatching(headerFile, value, number); });
  }

  testing::DataSetScope bbs;
};

using Reads = std::vector<std::int32_t>;

// With no records the bisection ends before its first read, and the scans return at once instead
// of starting at record 0.
TEST_F(HeaderSearchTest, EmptyOrClosedFileFindsNothingAndReadsNothing) {
  writeHeaders({});
  for (int closed = 0; closed < 2; ++closed) {
    EXPECT_EQ(header(10), (Searched{-1, {}}));
    EXPECT_EQ(from(10), (Searched{-1, {}}));
    EXPECT_EQ(matching(0, 10), (Searched{-1, {}}));
    // The second pass repeats the searches on the file closed here.
    headerFile.close();
  }
}

// With three records the bisection starts at record 2. For 25 it reads 20, goes right, reads 30
// and ends on record 3; `findHeaderFrom` then reads record 3 again as the start of its scan.
TEST_F(HeaderSearchTest, TenTwentyThirty) {
  writeHeaders({{10, 1}, {20, 2}, {30, 3}});
  struct Case {
    const char* search;
    Searched got, want;
  } cases[] = {
      {"findHeader 20", header(20), {2, {2}}},
      {"findHeader 25", header(25), {-1, {2, 3}}},
      {"findHeader 10", header(10), {1, {2, 1}}},
      {"findHeader 5", header(5), {-1, {2, 1}}},
      {"findHeaderFrom 25", from(25), {3, {2, 3, 3}}},
      {"findHeaderFrom 5", from(5), {1, {2, 1, 1}}},
      {"findHeaderFrom 20", from(20), {2, {2, 2}}},
      {"findHeaderFrom 15", from(15), {2, {2, 1, 1, 2}}},  // lands one before
      {"findHeaderFrom 31", from(31), {-1, {2, 3, 3}}},
      {"findHeaderMatching 3, 20", matching(3, 20), {3, {2, 2, 3}}},
      {"findHeaderMatching 1, 20", matching(1, 20), {-1, {2, 2, 3}}},
      {"findHeaderMatching 2, 15", matching(2, 15), {2, {2, 1, 1, 2}}},
      // a number below every header lands on record 1 and examines the whole file
      {"findHeaderMatching 3, 0", matching(3, 0), {3, {2, 1, 1, 2, 3}}},
      {"findHeaderMatching 1, 0", matching(1, 0), {1, {2, 1, 1}}},
      {"findHeaderMatching 9, 0", matching(9, 0), {-1, {2, 1, 1, 2, 3}}},
  };
  // The searches already ran, in order, while the table was being built; this loop only compares.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.search;
}

TEST_F(HeaderSearchTest, DuplicatesAreMetWhereTheBisectionMeetsThem) {
  // records:   1  2     3     4     5     6     7
  writeHeaders({{5}, {7, 0xAA}, {7, 0xBB}, {7}, {7, 0xAA}, {7}, {9}});
  EXPECT_EQ(header(7), (Searched{4, {4}}));  // not the first 7, record 2
  EXPECT_EQ(from(7), (Searched{4, {4, 4}}));
  // record 2 matches too, but lies before the landing point
  EXPECT_EQ(matching(0xAA, 7), (Searched{5, {4, 4, 5}}));
  // The only 0xBB is record 3, before the landing point 4, so the scan runs to the end without it.
  EXPECT_EQ(matching(0xBB, 7), (Searched{-1, {4, 4, 5, 6, 7}}));
  // from below every number the whole file is examined, and record 2 is first
  EXPECT_EQ(matching(0xAA, 6), (Searched{2, {4, 2, 1, 1, 2}}));
}

// Message numbers compare as signed and match values as unsigned, so both extremes of each are
// stored.
TEST_F(HeaderSearchTest, NumbersAndValuesCompareWithAllTheirBits) {
  writeHeaders({{INT_MIN, 0xFFFFFFFF}, {-1, 0x7FFFFFFF}, {0, 0x80000000}, {INT_MAX, 1}});
  EXPECT_EQ(header(-1).result, 2);
  EXPECT_EQ(header(INT_MIN).result, 1);
  EXPECT_EQ(header(INT_MAX).result, 4);
  EXPECT_EQ(header(1).result, -1);
  EXPECT_EQ(from(-2).result, 2);  // -1 sorts after -2, before 0
  EXPECT_EQ(from(1).result, 4);
  EXPECT_EQ(from(static_cast<std::int32_t>(0x80000001u)).result, 2);  // top bit set: negative
  EXPECT_EQ(matching(0xFFFFFFFF, INT_MIN).result, 1);
  EXPECT_EQ(matching(0x7FFFFFFF, INT_MIN).result, 2);
  // Record 1 holds this value, but its number INT_MIN is below -1.
  EXPECT_EQ(matching(0xFFFFFFFF, -1).result, -1);
  EXPECT_EQ(matching(0x80000000, -1).result, 3);
  EXPECT_EQ(matching(0x00000001, INT_MIN).result, 4);
}

TEST_F(HeaderSearchTest, TheBisectionReadsAboutLog2OfTheRecords) {
  // The sizes lie on both sides of a power of two: 7 records need at most 3 reads, 8 need 4.
  for (int n : {1, 2, 3, 7, 8, 100, 1000}) {
    std::vector<Header> headers;
    for (int r = 1; r <= n; ++r) headers.push_back({2 * r, static_cast<std::uint32_t>(r)});
    writeHeaders(headers);
    const std::size_t most = static_cast<std::size_t>(std::floor(std::log2(n))) + 1;
    std::size_t longest = 0;
    // Headers have even numbers only, so odd ones are misses, from below the first header to above
    // the last.
    for (int number = 1; number <= 2 * n + 1; ++number) {
      const Searched found = header(number);
      ASSERT_EQ(found.result, number % 2 == 0 ? number / 2 : -1) << n << ' ' << number;
      ASSERT_LE(found.reads.size(), most) << n << ' ' << number;
      longest = std::max(longest, found.reads.size());
      // the scans read the landing point again, then at most the record after it
      const Searched next = from(number);
      // Rounding up gives the next header: 5 leads to record 3, numbered 6. Only 2n + 1 has none.
      ASSERT_EQ(next.result, number <= 2 * n ? (number + 1) / 2 : -1) << n << ' ' << number;
      ASSERT_LE(next.reads.size(), most + 2) << n << ' ' << number;
    }
    // Some search must really need the full bound, so it cannot be merely generous.
    EXPECT_EQ(longest, most) << n;
  }
}

TEST_F(HeaderSearchTest, FilesOfMoreThan32767RecordsAreSearchedOverTheFirst32767) {
  // Sparse: records 1 to 32766 are numbered 0; 32767 is numbered 5, 32768 is numbered 6.
  const std::string file = bbs / "MWORK/M0001.HDR";
  testing::writeFile(file, "");
  // Growing the empty file makes its new bytes read as zero, which gives the untouched records
  // number 0.
  std::filesystem::resize_file(file, std::uintmax_t{32768} * 1024);
  {
    // Opening with `in` as well as `out` keeps the contents. The block closes the stream, so both
    // records are on disk before the file is opened for searching.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    for (std::int32_t r : {32767, 32768}) {
      const MessageHeader h = makeHeader({r - 32762, 0xCC});
      out.seekp(std::streamoff{r - 1} * 1024);
      out.write(reinterpret_cast<const char*>(&h), sizeof h);
    }
  }
  openMessageHeaders(headerFile, 1);
  ASSERT_EQ(headerFile.count(), 32768);

  const Searched five = header(5);
  EXPECT_EQ(five.result, 32767);
  // 32767 is 2^15 - 1, and a target in the last record takes the bisection right every time, hence
  // 15 reads.
  EXPECT_EQ(five.reads.size(), 15u);
  EXPECT_EQ(from(1).result, 32767);
  // The first midpoint, (1 + 32767) / 2, already holds a 0.
  EXPECT_EQ(header(0).result, 16384);
  // Record 32768 would satisfy all three, and record 32767 has the same 0xCC but number 5.
  for (const Searched& s : {header(6), from(6), matching(0xCC, 6)}) {
    EXPECT_EQ(s.result, -1);
    for (std::int32_t r : s.reads) EXPECT_LE(r, 32767);
  }
}

// Four digits are a minimum width: 12345 keeps all five.
TEST_F(HeaderSearchTest, HeaderFileNamesPadTheConferenceToFourDigits) {
  testing::writeFile(bbs / "MWORK/m0042.hdr", testing::recordBytes(std::vector{makeHeader({1})}));
  struct Case {
    std::int16_t conference;
    const char* name;
    std::int32_t records;
  } cases[] = {{7, "M0007.HDR", 0}, {12345, "M12345.HDR", 0}, {0, "M0000.HDR", 0}, {42, "m0042.hdr", 1}};
  for (const Case& c : cases) {
    openMessageHeaders(headerFile, c.conference);
    EXPECT_EQ(headerFile.isOpen, 1) << c.name;
    EXPECT_TRUE(testing::pathExists(bbs / ("MWORK/" + std::string(c.name)))) << c.name;
    EXPECT_EQ(headerFile.count(), c.records) << c.name;  // an existing file is never emptied
  }
#ifndef _WIN32  // Windows names ignore case: there the two spellings are one file
  EXPECT_FALSE(testing::pathExists(bbs / "MWORK/M0042.HDR"));  // found by its other spelling
#endif
}

TEST_F(HeaderSearchTest, CompanionFilesKeepTheirSpellingAndContent) {
  testing::writeFile(bbs / "MWORK/m0007.TXT", "kept");
  std::FILE* existing = openMessageFile(7, "txt");
  ASSERT_NE(existing, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, existing), 4u);
  EXPECT_STREQ(text, "kept");
  // Writing straight after reading is allowed here because the read asked for 8 bytes and met the
  // end of the file after 4.
  EXPECT_NE(std::fputs("!", existing), EOF);  // open for update
  closeStream(existing);
  EXPECT_EQ(testing::readFile(bbs / "MWORK/m0007.TXT"), "kept!");

  std::FILE* created = openMessageFile(12345, "Idx");
  ASSERT_NE(created, nullptr);
  closeStream(created);
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/M12345.Idx"), 0);  // not upper-cased
}

TEST_F(HeaderSearchTest, OpensThatCannotSucceedGoToTheFatalHandler) {
  // Without the directory a missing file cannot be created either.
  std::filesystem::remove_all(bbs / "MWORK");
  testing::FatalCapture fatal;
  EXPECT_EQ(openMessageFile(3, "txt"), nullptr);
  openMessageHeaders(headerFile, 3);
  EXPECT_EQ(headerFile.isOpen, 0);
  const std::string base = buildPath(mainNodePath, "MWORK\\M0003.");
  // The header path is reported in upper case, the companion path as it was spelled.
  EXPECT_EQ(fatal.messages(), (std::vector<std::string>{"Unable to open: " + base + "txt",
                                                        "Unable to open: " + upperCased(base + "HDR")}));
}

}  // namespace
}  // namespace korva
