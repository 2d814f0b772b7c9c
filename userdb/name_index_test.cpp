#include "userdb/name_index.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/nodes_in_turn.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::RegionCall;

constexpr long kFullIndexBytes = 4'258'865;

// A name whose home slot is `home`: the prefix and two more bytes, neither of them a
// lower-case letter (which would make two of the names equal), NUL or 0xFF.
std::string nameAt(std::int32_t home, std::string prefix) {
  for (;; prefix += 'Q') {
    std::string name = prefix + "..";
    for (int b2 = 1; b2 < 0xFF; ++b2) {
      for (int b3 = 1; b3 < 0xFF; ++b3) {
        if ((b2 >= 'a' && b2 <= 'z') || (b3 >= 'a' && b3 <= 'z')) continue;
        name[name.size() - 2] = static_cast<char>(b2);
        name[name.size() - 1] = static_cast<char>(b3);
        if (homeSlot(name) == home) return name;
      }
    }
  }
}

IndexSlot slotWith(std::string_view name, std::uint16_t number) {
  IndexSlot slot{};
  slot.name.set(name);
  slot.userNumber.set(number);
  return slot;
}

std::int32_t bufferNumber() { return usersIndexFile.recordBuffer.userNumber.get(); }

class NameIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { openDataSet(); }  // USERS.IDX and ALIAS.IDX exist, empty

  std::string index() const { return testing::readFile(bbs / "MWORK/USERS.IDX"); }
  IndexSlot slotOnDisk(std::int32_t s) const {
    IndexSlot slot;
    std::memcpy(&slot, index().data() + (s - 1) * 65, sizeof slot);
    return slot;
  }

  testing::DataSetScope bbs;
};

TEST(NameHashTest, WorkedValuesAndHomeSlots) {
  struct Case {
    std::string name;
    std::int32_t hash, home;
  };
  const Case cases[] = {
      {"abc", 17938, 17939},  {"ABC", 17938, 17939}, {"aBc", 17938, 17939},
      {"", 0, 1},             {"A\xFF", 16639, 16640},
      {"\xFF", -1, 65521},  // a negative hash counts from the end of the table
      {"\xFF\xFF", -257, 65265}, {"\xFF" "A", -191, 65331},
      {"\x80\xFE", (128 * 256 + 254) % 65521, (128 * 256 + 254) % 65521 + 1},  // high bytes unsigned
      {"{", 0x7B, 0x7C},      {"[", 0x5B, 0x5C},     // only a to z are folded
      {std::string("ab\0cd", 5), nameHash("ab"), homeSlot("ab")},  // the name ends at its NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameHash(c.name), c.hash) << c.name;
    EXPECT_EQ(homeSlot(c.name), c.home) << c.name;
  }
  EXPECT_EQ(nameHash("ab"), 'A' * 256 + 'B');
}

TEST(NameHashTest, NamesAreEqualWhenOnlyAToZDifferInCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"abc", "ABC", true},  {"Joe Smith", "JOE SMITH", true}, {"", "", true},
      {"abc", "abcd", false}, {"abc", "ab", false},             {"{", "[", false},
      {"\xE4", "\xC4", false},  // letters of the code page are not folded
      {"a b", "A  B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST_F(NameIndexTest, ALookupInAnEmptyIndexReadsOnlyTheHomeSlot) {
  for (long size : {0L, kFullIndexBytes}) {  // a new BBS's empty file, and 65521 empty slots
    testing::writeFile(bbs / "MWORK/USERS.IDX", std::string(static_cast<std::size_t>(size), '\0'));
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(indexLookup(usersIndexFile, "abc"), 0) << size;
    EXPECT_EQ(fake.locks, (std::vector<RegionCall>{{17938 * 65, 65, true, LockKind::shared}})) << size;
    EXPECT_EQ(fake.updateLocks, 0) << size;  // a lookup never takes the update lock
  }
}

TEST_F(NameIndexTest, AnInsertLandsInTheHomeSlotAndIsFoundInAnyCase) {
  // Slot 17939 held a longer name once: an insert writes only the name and its NUL.
  std::string before(17939 * 65, '\0');
  std::memcpy(&before[17938 * 65 + 1], "ormerName", 9);
  before[17938 * 65 + 63] = '\x77';  // the reserved word is written as 0
  testing::writeFile(bbs / "MWORK/USERS.IDX", before);

  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(indexInsert(usersIndexFile, "abc", 4711), 17939);
  EXPECT_EQ(fake.updateLocks, 1);
  const std::string file = index();
  ASSERT_EQ(file.size(), 17939u * 65);
  EXPECT_EQ(file.substr(17938 * 65, 65),
            std::string("abc\0erName", 10) + std::string(51, '\0') + "\x67\x12" + std::string(2, '\0'));

  for (const char* name : {"abc", "ABC", "aBc"}) {
    EXPECT_EQ(indexLookup(usersIndexFile, name), 17939) << name;
    EXPECT_EQ(bufferNumber(), 4711);
  }
  EXPECT_EQ(indexLookup(usersIndexFile, "abd"), 0);
}

TEST_F(NameIndexTest, ProbeRunsWrapFromTheLastSlotToTheFirst) {
  const std::string first = nameAt(65521, "W"), second = nameAt(65521, "V");
  EXPECT_EQ(indexInsert(usersIndexFile, first, 1), 65521);  // the file grows to full size
  EXPECT_EQ(testing::fileSize(bbs / "MWORK/USERS.IDX"), kFullIndexBytes);
  EXPECT_EQ(indexInsert(usersIndexFile, second, 2), 1);
  EXPECT_EQ(indexInsert(usersIndexFile, "\xFF", 3), 2);  // hash -1: home 65521 as well
  EXPECT_EQ(indexLookup(usersIndexFile, second), 1);
  EXPECT_EQ(bufferNumber(), 2);
  EXPECT_EQ(indexLookup(usersIndexFile, "\xFF"), 2);
  EXPECT_EQ(bufferNumber(), 3);
  EXPECT_EQ(indexLookup(usersIndexFile, nameAt(65521, "U")), 0);  // stops at empty slot 3
}

TEST_F(NameIndexTest, ADuplicateInsertGoesFurtherAndTheFirstIsFound) {
  EXPECT_EQ(indexInsert(usersIndexFile, "abc", 1), 17939);
  EXPECT_EQ(indexInsert(usersIndexFile, "ABC", 2), 17940);
  EXPECT_EQ(indexLookup(usersIndexFile, "Abc"), 17939);
  EXPECT_EQ(bufferNumber(), 1);
}

TEST_F(NameIndexTest, NamesThatCannotBeStoredChangeNothing) {
  ASSERT_EQ(indexInsert(usersIndexFile, "Jane Doe", 5), homeSlot("Jane Doe"));
  const std::string sixty(60, 'N'), sixtyOne(61, 'N');
  const std::string before = index();

  EXPECT_EQ(indexInsert(usersIndexFile, "", 9), 0);  // its slot would read as empty
  EXPECT_EQ(indexInsert(usersIndexFile, std::string("\0x", 2), 9), 0);
  EXPECT_EQ(indexInsert(usersIndexFile, sixtyOne, 9), 0);
  EXPECT_EQ(indexRename(usersIndexFile, "Jane Doe", ""), 0);
  EXPECT_EQ(indexRename(usersIndexFile, "Jane Doe", sixtyOne), 0);
  EXPECT_EQ(indexRename(usersIndexFile, "John Doe", "Jim Doe"), 0);  // not in the index
  EXPECT_EQ(index(), before);
  EXPECT_EQ(indexLookup(usersIndexFile, "JANE DOE"), homeSlot("Jane Doe"));

  EXPECT_EQ(indexInsert(usersIndexFile, sixty, 6), homeSlot(sixty));
  EXPECT_EQ(indexLookup(usersIndexFile, sixty), homeSlot(sixty));

  const std::string withSixty = index();
  usersIndexFile.close();  // an index that is not open: nothing found, nothing stored
  EXPECT_EQ(indexLookup(usersIndexFile, "Jane Doe"), 0);
  EXPECT_EQ(indexInsert(usersIndexFile, "Jim Doe", 7), 0);
  EXPECT_EQ(indexRename(usersIndexFile, "Jane Doe", "Jim Doe"), 0);
  EXPECT_EQ(index(), withSixty);
}

TEST_F(NameIndexTest, RenamingToItselfStoresTheNameAgainAtTheFirstEmptySlotOfItsRun) {
  EXPECT_EQ(indexInsert(usersIndexFile, "abc", 8), 17939);
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(indexRename(usersIndexFile, "abc", "ABC"), 17939);
  EXPECT_EQ(fake.updateLocks, 1);  // the lookup, the emptying and the insert under one lock
  EXPECT_EQ(slotOnDisk(17939).name.view(), "ABC");

  // With a second entry of the run behind it, that entry moves up and the name goes after it.
  const std::string other = nameAt(17939, "O");
  EXPECT_EQ(indexInsert(usersIndexFile, other, 9), 17940);
  EXPECT_EQ(indexRename(usersIndexFile, "abc", "abc"), 17940);
  EXPECT_EQ(indexLookup(usersIndexFile, other), 17939);
  EXPECT_EQ(bufferNumber(), 9);
  EXPECT_EQ(indexLookup(usersIndexFile, "abc"), 17940);
  EXPECT_EQ(bufferNumber(), 8);
}

TEST_F(NameIndexTest, ARenameKeepsEveryNameOfTheRunFindable) {
  // A run of five entries from slot h, their home slots given as offsets from h:
  //   slot h: home h, h+1: home h, h+2: home h+2, h+3: home h+1, h+4: home h+4.
  // Taking out the first moves the entries of h+1 and h+3 back and leaves the
  // others, whose homes lie between the gap and them; h+3 ends up empty. Names with
  // a 0xFF byte (negative hash) are among them, and one run wraps round the end.
  for (std::int32_t h : {17000, 65519}) {
    SCOPED_TRACE(h);
    testing::writeFile(bbs / "MWORK/USERS.IDX", "");
    const auto at = [h](std::int32_t offset) { return (h - 1 + offset) % kIndexSlots + 1; };
    const std::vector<std::string> names = {nameAt(at(0), "A"), nameAt(at(0), "B"), nameAt(at(2), "\xFF"),
                                            nameAt(at(1), "\xFF" "D"), nameAt(at(4), "E")};
    for (std::size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(indexInsert(usersIndexFile, names[i], static_cast<std::uint16_t>(100 + i)), at(int(i)));

    const std::string renamed = nameAt(30000, "R");
    EXPECT_EQ(indexRename(usersIndexFile, names[0], renamed), 30000);
    EXPECT_EQ(indexLookup(usersIndexFile, names[0]), 0);
    EXPECT_EQ(indexLookup(usersIndexFile, renamed), 30000);
    EXPECT_EQ(bufferNumber(), 100);
    const std::int32_t expectedSlot[] = {0, at(0), at(2), at(1), at(4)};
    for (std::size_t i = 1; i < names.size(); ++i) {
      EXPECT_EQ(indexLookup(usersIndexFile, names[i]), expectedSlot[i]) << i;
      EXPECT_EQ(bufferNumber(), int(100 + i)) << i;
    }
    // The emptied slot keeps the bytes of the name after its first, as the format has it.
    const IndexSlot gap = slotOnDisk(at(3));
    EXPECT_TRUE(gap.name.empty());
    EXPECT_EQ(gap.name.view(), "");
    EXPECT_EQ(std::string(gap.name.bytes + 1, names[3].size() - 1), names[3].substr(1));
    EXPECT_EQ(gap.userNumber.get(), 0);
  }
}

TEST_F(NameIndexTest, AFullTableEndsAfterOneRound) {
  shareInstalled = 0;  // 65521 reads each: no locks, to keep it quick
  std::vector<IndexSlot> slots(kIndexSlots, slotWith("X", 1));
  testing::writeFile(bbs / "MWORK/USERS.IDX", testing::recordBytes(slots));
  EXPECT_EQ(indexLookup(usersIndexFile, "Y"), 0);
  EXPECT_EQ(indexInsert(usersIndexFile, "Y", 2), 0);
  EXPECT_EQ(index(), testing::recordBytes(slots));
  EXPECT_EQ(indexLookup(usersIndexFile, "X"), homeSlot("X"));
}

TEST_F(NameIndexTest, FindUserNumberTriesNamesThenAliases) {
  // Every insert stored its name: a lookup that finds nothing then means what it says.
  EXPECT_NE(indexInsert(usersIndexFile, "Both", 3), 0);
  EXPECT_NE(indexInsert(aliasIndexFile, "Both", 4), 0);
  EXPECT_NE(indexInsert(aliasIndexFile, "The Alias", 5), 0);
  EXPECT_NE(indexInsert(usersIndexFile, "Unused Number", 65535), 0);
  EXPECT_NE(indexInsert(usersIndexFile, "High Number", 40000), 0);
  const std::pair<const char*, std::int16_t> cases[] = {
      {"both", 3}, {"THE ALIAS", 5}, {"Nobody", -1}, {"Unused Number", -1}, {"High Number", -25536}};
  for (const auto& [name, number] : cases) EXPECT_EQ(findUserNumber(name), number) << name;
}

TEST_F(NameIndexTest, AnInsertWaitsForTheUpdateLockOfAnotherNodeButALookupDoesNot) {
  ASSERT_EQ(indexInsert(usersIndexFile, "Jane Doe", 5), homeSlot("Jane Doe"));
  testing::HelperProcess other;
  ASSERT_EQ(other.open(bbs / "MWORK/USERS.IDX", "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  const std::string before = index();

  FakePlatform fake;  // the polls are recorded, not slept
  ScopedPlatform scope(fake);
  EXPECT_EQ(indexLookup(usersIndexFile, "Jane Doe"), homeSlot("Jane Doe"));
  EXPECT_TRUE(fake.pauses.empty());
  EXPECT_EQ(indexInsert(usersIndexFile, "Jim Doe", 6), 0);
  EXPECT_EQ(indexRename(usersIndexFile, "Jane Doe", "Jim Doe"), 0);
  EXPECT_FALSE(fake.pauses.empty());
  EXPECT_EQ(index(), before);

  other.close();
  EXPECT_EQ(indexInsert(usersIndexFile, "Jim Doe", 6), homeSlot("Jim Doe"));
}

TEST_F(NameIndexTest, AnInsertWhoseProbeCannotBeReadStoresNothing) {
  testing::writeFile(bbs / "MWORK/USERS.IDX", std::string(kFullIndexBytes, '\0'));
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseLocks = 60;  // the first probe's lock is never granted within its minute
  EXPECT_EQ(indexInsert(usersIndexFile, "abc", 3), 0);
  EXPECT_TRUE(fake.closed.empty());  // the file is not opened again under the update lock
  EXPECT_EQ(indexLookup(usersIndexFile, "abc"), 0);
  EXPECT_EQ(testing::readFile(bbs / "MWORK/USERS.IDX"), std::string(kFullIndexBytes, '\0'));
}

// --- several nodes inserting at once ---------------------------------------------

constexpr int kInserters = 8;
constexpr int kNamesEach = 200;
constexpr std::int32_t kWindowStart = 20000, kWindowSlots = 3200;  // half full at the end

// The names of one node: all land in one window of the table, so that the nodes'
// probe runs meet and they compete for the same empty slots.
std::vector<std::string> namesOfNode(int node) {
  std::vector<std::string> names;
  std::minstd_rand random(static_cast<unsigned>(node + 1));
  while (names.size() < kNamesEach) {
    // Random letters: names that count up would hash to neighbouring slots.
    std::string name = "Node " + std::to_string(node) + " ";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('A' + random() % 26);
    const std::int32_t home = homeSlot(name);
    if (home >= kWindowStart && home < kWindowStart + kWindowSlots) names.push_back(name);
  }
  return names;
}

std::uint16_t numberOf(int node, int i) { return static_cast<std::uint16_t>(node * kNamesEach + i + 1); }

KORVA_CHILD_MAIN(indexInserter) {
  const int node = std::stoi(args[1]);
  const std::vector<std::string> names = namesOfNode(node);
  testing::openDataSetInTurn(args[0], node, kInserters);
  int failed = 0;
  for (int i = 0; i < kNamesEach; ++i)
    if (indexInsert(usersIndexFile, names[i], numberOf(node, i)) == 0) ++failed;
  return failed == 0 ? 0 : 1;
}

TEST_F(NameIndexTest, NodesInsertingAtOnceLoseNoEntry) {
  std::vector<pid_t> children;
  for (int node = 0; node < kInserters; ++node)
    children.push_back(testing::spawnChild("indexInserter", {bbs.dir().path(), std::to_string(node)}));
  for (pid_t pid : children) EXPECT_EQ(testing::waitChild(pid), 0);

  for (int node = 0; node < kInserters; ++node) {
    const std::vector<std::string> names = namesOfNode(node);
    for (int i = 0; i < kNamesEach; ++i) {
      ASSERT_NE(indexLookup(usersIndexFile, names[i]), 0) << names[i];
      EXPECT_EQ(bufferNumber(), numberOf(node, i)) << names[i];
    }
  }
  const std::string file = index();
  int occupied = 0;
  for (std::size_t at = 0; at < file.size(); at += 65) occupied += file[at] != 0;
  EXPECT_EQ(occupied, kInserters * kNamesEach);
}

}  // namespace
}  // namespace korva
