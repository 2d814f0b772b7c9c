#include "userdb/name_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "testing/forwarding_platform.hpp"
#include "testing/linux_or_wine.hpp"
#include "testing/nodes_in_turn.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::nameAt;
using testing::RegionCall;

constexpr long kFullIndexBytes = 4'258'865;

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

TEST_F(NameIndexTest, AMissInAnEmptyIndexReadsTheHomeSlotAndConfirmsUnderTheUpdateLock) {
  for (long size : {0L, kFullIndexBytes}) {  // a new BBS's empty file, and 65521 empty slots
    testing::writeFile(bbs / "MWORK/USERS.IDX", std::string(static_cast<std::size_t>(size), '\0'));
    FakePlatform fake;
    ScopedPlatform scope(fake);
    EXPECT_EQ(indexLookup(usersIndexFile, "abc"), 0) << size;
    EXPECT_EQ(fake.locks, (std::vector<RegionCall>(2, {17938 * 65, 65, true, LockKind::shared}))) << size;
    EXPECT_EQ(fake.updateLocks, 1) << size;
  }
  // A hit never takes the update lock.
  ASSERT_EQ(indexInsert(usersIndexFile, "abc", 1), 17939);
  FakePlatform fake;
  ScopedPlatform scope(fake);
  EXPECT_EQ(indexLookup(usersIndexFile, "abc"), 17939);
  EXPECT_EQ(fake.updateLocks, 0);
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
  ASSERT_EQ(file.size(), std::size_t(kFullIndexBytes));  // the first insert made the table full size
  EXPECT_EQ(file.substr(17938 * 65, 65),
            std::string("abc\0erName", 10) + std::string(51, '\0') + "\x67\x12" + std::string(2, '\0'));

  for (const char* name : {"abc", "ABC", "aBc"}) {
    EXPECT_EQ(indexLookup(usersIndexFile, name), 17939) << name;
    EXPECT_EQ(bufferNumber(), 4711);
  }
  EXPECT_EQ(indexLookup(usersIndexFile, "abd"), 0);
}

TEST_F(NameIndexTest, TheFirstChangeOfAShortIndexMakesItFullSize) {
  for (std::size_t slots : {0u, 1u, 100u, 65520u}) {
    std::string before(slots * 65, '\0');
    if (slots > 0) std::memcpy(&before[0], "Kept Name", 9);
    testing::writeFile(bbs / "MWORK/USERS.IDX", before);
    ASSERT_NE(indexInsert(usersIndexFile, "abc", 1), 0) << slots;
    const std::string after = index();
    ASSERT_EQ(after.size(), std::size_t(kFullIndexBytes)) << slots;
    EXPECT_EQ(slotOnDisk(17939).name.view(), "abc");
    // Every other slot holds what it held, or zero bytes.
    std::string expected = before + std::string(kFullIndexBytes - before.size(), '\0');
    expected.replace(17938 * 65, 65, after, 17938 * 65, 65);
    EXPECT_TRUE(after == expected) << slots;
  }
  // A rename of a name in a short file makes it full size as well.
  const std::string first = nameAt(1, "H");
  testing::writeFile(bbs / "MWORK/USERS.IDX", testing::recordBytes(std::vector<IndexSlot>{slotWith(first, 7)}));
  EXPECT_EQ(indexRename(usersIndexFile, first, "Moved"), homeSlot("Moved"));
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/USERS.IDX"), kFullIndexBytes);
  // So does a rename onto a name the user holds already, which only takes the old entry out.
  const std::string second = nameAt(2, "G");
  testing::writeFile(bbs / "MWORK/USERS.IDX",
                     testing::recordBytes(std::vector<IndexSlot>{slotWith(first, 7), slotWith(second, 7)}));
  EXPECT_EQ(indexRename(usersIndexFile, first, second), 2);
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/USERS.IDX"), kFullIndexBytes);
  EXPECT_EQ(indexLookup(usersIndexFile, first), 0);
}

TEST_F(NameIndexTest, ProbeRunsWrapFromTheLastSlotToTheFirst) {
  const std::string first = nameAt(65521, "W"), second = nameAt(65521, "V");
  EXPECT_EQ(indexInsert(usersIndexFile, first, 1), 65521);  // the file grows to full size
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/USERS.IDX"), kFullIndexBytes);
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

TEST_F(NameIndexTest, ARenameOntoAnotherUsersNameIsRefused) {
  ASSERT_EQ(indexInsert(usersIndexFile, "Ann Able", 1), homeSlot("Ann Able"));
  ASSERT_NE(indexInsert(usersIndexFile, "Bob Baker", 2), 0);
  const std::string before = index();
  EXPECT_EQ(indexRename(usersIndexFile, "Ann Able", "BOB BAKER"), 0);
  EXPECT_EQ(index(), before);
  EXPECT_EQ(findUserNumber("Ann Able"), 1);
  EXPECT_EQ(findUserNumber("Bob Baker"), 2);

  // Another case of the same name is a rename: the stored spelling changes.
  EXPECT_EQ(indexRename(usersIndexFile, "ann able", "ANN ABLE"), homeSlot("Ann Able"));
  EXPECT_EQ(slotOnDisk(homeSlot("Ann Able")).name.view(), "ANN ABLE");
  EXPECT_EQ(findUserNumber("Ann Able"), 1);

  // A name the same user has already: the old entry goes, the other stays.
  ASSERT_NE(indexInsert(usersIndexFile, "Ann Second", 1), 0);
  const std::int32_t kept = indexLookup(usersIndexFile, "Ann Second");
  EXPECT_EQ(indexRename(usersIndexFile, "Ann Able", "Ann Second"), kept);
  EXPECT_EQ(indexLookup(usersIndexFile, "Ann Able"), 0);
  EXPECT_EQ(findUserNumber("Ann Second"), 1);
}

TEST_F(NameIndexTest, ARenameThatCannotStoreTheNewNameChangesNothing) {
  // The old entry lies on the run of the new name's home, so that the slot it
  // leaves would be where the new name goes.
  const std::string oldName = nameAt(30000, "O"), newName = nameAt(30000, "N");
  ASSERT_EQ(indexInsert(usersIndexFile, oldName, 9), 30000);
  const std::string before = index();
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseLocksAt = {30000 * 65};  // the slot after the old entry: the insert's first empty slot
  EXPECT_EQ(indexRename(usersIndexFile, oldName, newName), 0);
  EXPECT_EQ(index(), before);
  fake.refuseLocksAt.clear();
  EXPECT_EQ(indexLookup(usersIndexFile, oldName), 30000);
  EXPECT_EQ(bufferNumber(), 9);
  EXPECT_EQ(indexLookup(usersIndexFile, newName), 0);
}

TEST_F(NameIndexTest, ARefusedRenameLeavesAShortIndexFileAsItIs) {
  const std::string first = nameAt(1, "H"), second = nameAt(2, "G");
  const std::string before = testing::recordBytes(std::vector<IndexSlot>{slotWith(first, 7), slotWith(second, 8)});
  testing::writeFile(bbs / "MWORK/USERS.IDX", before);
  EXPECT_EQ(indexRename(usersIndexFile, first, second), 0);  // another user's name
  EXPECT_EQ(indexRename(usersIndexFile, "Nobody", "Moved"), 0);
  EXPECT_EQ(index(), before);
}

TEST_F(NameIndexTest, ARenameAndARemovalTakeOutEveryEntryOfTheNameThatHoldsTheUser) {
  // A node that died inside a rename can leave a name stored twice for one user; a
  // third entry of the name holds another user and stays.
  for (const bool rename : {true, false}) {
    SCOPED_TRACE(rename);
    testing::writeFile(bbs / "MWORK/USERS.IDX", "");
    const std::string name = nameAt(20000, "Twice");
    ASSERT_EQ(indexInsert(usersIndexFile, name, 42), 20000);
    ASSERT_EQ(indexInsert(usersIndexFile, nameAt(20000, "Between"), 5), 20001);
    ASSERT_EQ(indexInsert(usersIndexFile, name, 42), 20002);
    ASSERT_EQ(indexInsert(usersIndexFile, name, 43), 20003);
    if (rename)
      EXPECT_EQ(indexRename(usersIndexFile, name, "Moved On"), homeSlot("Moved On"));
    else
      EXPECT_EQ(indexRemove(usersIndexFile, name), 20000);
    EXPECT_EQ(findUserNumber(name), 43);
    EXPECT_EQ(findUserNumber(nameAt(20000, "Between")), 5);
    EXPECT_EQ(findUserNumber("Moved On"), rename ? 42 : -1);
    int entries = 0;
    for (std::int32_t s = 20000; s < 20004; ++s) entries += slotOnDisk(s).name.empty() ? 0 : 1;
    EXPECT_EQ(entries, 2);
  }
}

TEST_F(NameIndexTest, AShiftThatCannotFinishReportsFailureAndTakesBackWhatItWrote) {
  // Three names of one home; taking out the first moves the second back, and then the
  // third cannot be read: another node keeps its lock.
  const std::string a = nameAt(25000, "A"), b = nameAt(25000, "B"), c = nameAt(25000, "C");
  for (const std::string& name : {a, b, c}) ASSERT_NE(indexInsert(usersIndexFile, name, 1 + (name == b) + 2 * (name == c)), 0);
  const std::string before = index();
  FakePlatform fake;
  ScopedPlatform scope(fake);
  const std::uint64_t third = 25002 * 65;
  fake.onWrite = [&](std::size_t) { fake.refuseLocksAt = {third}; };  // from the first write on

  EXPECT_EQ(indexRemove(usersIndexFile, a), 0);
  fake.refuseLocksAt.clear();
  EXPECT_EQ(index(), before);
  fake.onWrite = [&](std::size_t n) { if (n == 2) fake.refuseLocksAt = {third}; };  // after the new entry
  fake.writes = 0;
  EXPECT_EQ(indexRename(usersIndexFile, a, "Elsewhere"), 0);
  fake.onWrite = nullptr;
  fake.refuseLocksAt.clear();
  EXPECT_EQ(index(), before);

  // When nothing can be written back either, the user is still found under a name of his.
  fake.writes = 0;
  fake.onWrite = [&](std::size_t n) { if (n == 2) fake.refuseEveryLock = true; };
  EXPECT_EQ(indexRename(usersIndexFile, a, "Elsewhere"), 0);
  fake.onWrite = nullptr;
  fake.refuseEveryLock = false;
  EXPECT_EQ(findUserNumber("Elsewhere"), 1);
  EXPECT_EQ(findUserNumber(b), 2);
  EXPECT_EQ(findUserNumber(c), 3);
}

TEST_F(NameIndexTest, ALookupThatCannotReadASlotSaysItCannotTell) {
  testing::writeFile(bbs / "MWORK/USERS.IDX", std::string(kFullIndexBytes, '\0'));
  ASSERT_NE(indexInsert(aliasIndexFile, "Smitty", 4), 0);
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.refuseLocksAt = {static_cast<std::uint64_t>(homeSlot("Smitty") - 1) * 65};
  EXPECT_EQ(lookUpName(usersIndexFile, "Smitty").found, Found::unknown);
  EXPECT_EQ(indexLookup(usersIndexFile, "Smitty"), 0);
  const UserLookup user = lookUpUser("Smitty");
  EXPECT_EQ(user.found, Found::unknown);
  EXPECT_EQ(user.index, &usersIndexFile);  // the name in USERS.IDX would win: nothing can be said
  EXPECT_EQ(findUserNumber("Smitty"), -1);  // the counters' lookup keeps its meaning

  fake.refuseLocksAt.clear();
  EXPECT_EQ(lookUpUser("Smitty").found, Found::yes);
  EXPECT_EQ(lookUpUser("Smitty").number, 4);
  EXPECT_EQ(lookUpUser("Smitty").index, &aliasIndexFile);
  EXPECT_EQ(lookUpUser("Nobody").found, Found::no);
  ASSERT_NE(indexInsert(usersIndexFile, "Unused Number", 65535), 0);
  EXPECT_EQ(lookUpUser("Unused Number").found, Found::no);
}

// A node renaming Old Name to New Name that dies before its `write`th slot write.
KORVA_CHILD_MAIN(renamerDying) {
  mainNodePath = args.at(0);
  FakePlatform fake;
  fake.dieBeforeWrite = std::stoul(args.at(1));
  ScopedPlatform scope(fake);
  openDataSet();
  indexRename(usersIndexFile, "Old Name", "New Name");
  return 0;
}

TEST_F(NameIndexTest, ARenameKilledBetweenItsStepsLeavesTheUserFound) {
  // The first write stores the new entry, the second takes the old one out.
  struct Case {
    int write;
    bool oldFound, newFound;
  };
  for (const Case& c : {Case{1, true, false}, Case{2, true, true}}) {
    testing::writeFile(bbs / "MWORK/USERS.IDX", "");
    ASSERT_NE(indexInsert(usersIndexFile, "Old Name", 42), 0);
    const testing::ChildId child = testing::spawnChild("renamerDying", {bbs / "", std::to_string(c.write)});
    EXPECT_EQ(testing::waitChild(child), -1) << c.write;
    EXPECT_EQ(findUserNumber("Old Name"), c.oldFound ? 42 : -1) << c.write;
    EXPECT_EQ(findUserNumber("New Name"), c.newFound ? 42 : -1) << c.write;
  }
}

// --- a lookup beside a rename --------------------------------------------------

// A run of names that will be renamed away, all with home kRaceHome, and behind them
// one name that nobody touches: each rename moves it one slot back.
constexpr std::int32_t kRaceHome = 30000;
constexpr int kRaceRenames = 24;

std::vector<std::string> raceNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kRaceRenames; ++i) names.push_back(nameAt(kRaceHome, "R" + std::to_string(i)));
  return names;
}
const std::string& untouchedName() {
  static const std::string name = nameAt(kRaceHome, "Untouched");
  return name;
}

// The real platform, for a lookup that stops a moment after reading the slot before
// the one that holds `name`: where a change that moves the name back would make a
// lookup that goes on step over it. It stops once the slot's lock is released, so
// that the change is not kept waiting for the lock.
struct PausingBeforeName : ForwardingPlatform {
  explicit PausingBeforeName(std::string name) : name_(std::move(name)) {}
  std::size_t readAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset) override {
    const std::size_t n = ForwardingPlatform::readAt(stream, buffer, length, offset);
    IndexSlot next;
    pausePending_ = length == sizeof next &&
                    ForwardingPlatform::readAt(stream, &next, sizeof next, offset + sizeof next) == sizeof next &&
                    namesEqual(next.name.view(), name_);
    return n;
  }
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    const bool done = ForwardingPlatform::unlockRegion(stream, offset, length);
    if (pausePending_) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    pausePending_ = false;
    return done;
  }
  std::string name_;
  bool pausePending_ = false;
};

// Renames the run's names away one by one, a few milliseconds apart, then leaves DONE.
KORVA_CHILD_MAIN(raceRenamer) {
  mainNodePath = args.at(0);
  openDataSet();
  const std::vector<std::string> names = raceNames();
  int failed = 0;
  for (int i = 0; i < kRaceRenames; ++i) {
    if (indexRename(usersIndexFile, names[i], nameAt(50000 + i, "Away")) == 0) ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  testing::writeFile(args.at(0) + "DONE", "");
  return failed == 0 ? 0 : 1;
}

// Looks the untouched name up until the renamer is done; the exit status is the
// number of misses (at most 100).
KORVA_CHILD_MAIN(raceLooker) {
  mainNodePath = args.at(0);
  openDataSet();
  PausingBeforeName pausing(untouchedName());
  ScopedPlatform scope(pausing);
  int misses = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!testing::pathExists(args.at(0) + "DONE") && std::chrono::steady_clock::now() < giveUp)
    if (indexLookup(usersIndexFile, untouchedName()) == 0) ++misses;
  return std::min(misses, 100);
}

TEST_F(NameIndexTest, ALookupBesideARenameNeverMissesANameNobodyTouched) {
  const std::vector<std::string> names = raceNames();
  for (int i = 0; i < kRaceRenames; ++i) ASSERT_EQ(indexInsert(usersIndexFile, names[i], 1), kRaceHome + i);
  ASSERT_EQ(indexInsert(usersIndexFile, untouchedName(), 77), kRaceHome + kRaceRenames);

  const testing::ChildId looker = testing::spawnChild("raceLooker", {bbs / ""});
  const testing::ChildId renamer = testing::spawnChild("raceRenamer", {bbs / ""});
  EXPECT_EQ(testing::waitChild(renamer, 30), 0);
  EXPECT_EQ(testing::waitChild(looker, 30), 0) << "misses of a name nobody touched";
  EXPECT_EQ(indexLookup(usersIndexFile, untouchedName()), kRaceHome);
  EXPECT_EQ(bufferNumber(), 77);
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
  std::vector<testing::ChildId> children;
  for (int node = 0; node < kInserters; ++node)
    children.push_back(testing::spawnChild("indexInserter", {bbs.dir().path(), std::to_string(node)}));
  for (testing::ChildId pid : children) EXPECT_EQ(testing::waitChild(pid), 0);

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

// --- several nodes inserting, renaming and looking up at once ------------------

constexpr int kMixedNodes = 8;
constexpr int kStableNames = 64;  // stored behind the users' first names; nobody touches them
constexpr int kUsersEach = testing::linuxOrWine(30, 10);  // each node renames these a few times and stores as many new ones
constexpr int kRenamesEach = 8;
// The window the names' homes lie in: 85 % full at the end.
constexpr std::int32_t kMixedStart = 40000, kMixedSlots = (kStableNames + 2 * kMixedNodes * kUsersEach) * 20 / 17;

// A name from a seed whose home lies in one window of the table, so that the nodes'
// probe runs meet and their changes move one another's entries.
std::string mixedName(const std::string& prefix, unsigned seed) {
  std::minstd_rand random(seed + 1);
  for (;;) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += static_cast<char>('A' + random() % 26);
    const std::int32_t home = homeSlot(name);
    if (home >= kMixedStart && home < kMixedStart + kMixedSlots) return name;
  }
}

std::string stableName(int i) { return mixedName("Stable " + std::to_string(i) + " ", unsigned(i)); }

std::string userName(int node, int user, int generation) {
  return mixedName("N" + std::to_string(node) + " U" + std::to_string(user) + " G" + std::to_string(generation) + " ",
                   unsigned(node * 1000 + user * 10 + generation));
}

std::uint16_t stableNumber(int i) { return static_cast<std::uint16_t>(i + 1); }
std::uint16_t userNumber(int node, int user) { return static_cast<std::uint16_t>(1000 + node * 100 + user); }

std::string newUserName(int node, int user) { return userName(node, user + 50, 0); }
std::uint16_t newUserNumber(int node, int user) { return userNumber(node, user + 50); }

bool foundAs(std::string_view name, std::uint16_t number) {
  return indexLookup(usersIndexFile, name) != 0 && usersIndexFile.recordBuffer.userNumber.get() == number;
}

// The real platform, slow after each slot read, as a busy network drive is: wide
// gaps between a lookup's reads, for the other nodes' changes to fall into.
struct SlowSlotReads : ForwardingPlatform {
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    const bool done = ForwardingPlatform::unlockRegion(stream, offset, length);
    if (length == sizeof(IndexSlot)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return done;
  }
};

// Renames its users one after the other, a few times each, and stores a new user
// after each; between the changes it looks up names nobody touches, slowly, and the
// name its user has now. The exit status counts what failed or missed (at most 100).
KORVA_CHILD_MAIN(mixedNode) {
  const int node = std::stoi(args[1]);
  std::vector<std::string> stable;
  for (int i = 0; i < kStableNames; ++i) stable.push_back(stableName(i));
  testing::openDataSetInTurn(args[0], node, kMixedNodes);
  std::minstd_rand random(static_cast<unsigned>(node + 100));
  int failures = 0;
  for (int user = 0; user < kUsersEach; ++user) {
    const std::uint16_t number = userNumber(node, user);
    if (indexInsert(usersIndexFile, newUserName(node, user), newUserNumber(node, user)) == 0) ++failures;
    for (int generation = 1; generation <= kRenamesEach; ++generation) {
      const std::string now = userName(node, user, generation);
      if (indexRename(usersIndexFile, userName(node, user, generation - 1), now) == 0) ++failures;
      if (!foundAs(now, number)) ++failures;
      SlowSlotReads slow;
      ScopedPlatform scope(slow);
      for (int k = 0; k < 4; ++k) {
        const int i = static_cast<int>(random() % kStableNames);
        if (!foundAs(stable[i], stableNumber(i))) ++failures;
      }
    }
  }
  return std::min(failures, 100);
}

TEST_F(NameIndexTest, EightNodesInsertingRenamingAndLookingUpLoseNoUserAndMissNoName) {
  // The users' first names lie before the names nobody touches on their runs, so
  // that every rename moves some of those back.
  for (int node = 0; node < kMixedNodes; ++node)
    for (int user = 0; user < kUsersEach; ++user)
      ASSERT_NE(indexInsert(usersIndexFile, userName(node, user, 0), userNumber(node, user)), 0);
  for (int i = 0; i < kStableNames; ++i) ASSERT_NE(indexInsert(usersIndexFile, stableName(i), stableNumber(i)), 0);
  std::vector<testing::ChildId> children;
  for (int node = 0; node < kMixedNodes; ++node)
    children.push_back(testing::spawnChild("mixedNode", {bbs.dir().path(), std::to_string(node)}));
  for (testing::ChildId pid : children)
    EXPECT_EQ(testing::waitChild(pid, testing::linuxOrWine(60, 300)), 0) << "failed or missed";

  for (int i = 0; i < kStableNames; ++i) EXPECT_TRUE(foundAs(stableName(i), stableNumber(i))) << stableName(i);
  for (int node = 0; node < kMixedNodes; ++node) {
    for (int user = 0; user < kUsersEach; ++user) {
      EXPECT_TRUE(foundAs(userName(node, user, kRenamesEach), userNumber(node, user))) << node << ' ' << user;
      EXPECT_TRUE(foundAs(newUserName(node, user), newUserNumber(node, user))) << node << ' ' << user;
      for (int generation = 0; generation < kRenamesEach; ++generation)
        EXPECT_EQ(indexLookup(usersIndexFile, userName(node, user, generation)), 0) << node << ' ' << user;
    }
  }
  const std::string file = index();
  int occupied = 0;
  for (std::size_t at = 0; at < file.size(); at += 65) occupied += file[at] != 0;
  EXPECT_EQ(occupied, kStableNames + 2 * kMixedNodes * kUsersEach);
}

}  // namespace
}  // namespace korva
