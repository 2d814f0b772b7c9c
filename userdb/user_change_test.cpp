#include "userdb/user_change.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "userdb/name_index.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

constexpr std::size_t kFullIndexBytes = 4'258'865;

testing::UserFields fieldsOf(const std::string& name, const std::string& alias) {
  testing::UserFields fields;
  fields.name = name;
  fields.alias = alias;
  fields.city = "Springfield";
  return fields;
}

UserRecord named(const std::string& name, const std::string& alias = "") {
  return testing::makeUserRecord(fieldsOf(name, alias));
}

std::vector<testing::UserFields> twoUsers() { return {fieldsOf("Ann Able", "Annie"), fieldsOf("Bob Baker", "Bobby")}; }

std::function<void(UserRecord&)> renaming(const std::string& name, const std::string& alias) {
  return [name, alias](UserRecord& u) {
    u.name.set(name);
    u.alias.set(alias);
  };
}

std::uint64_t slotOffset(std::int32_t slot) { return static_cast<std::uint64_t>(slot - 1) * sizeof(IndexSlot); }

// The name of the data file a stream belongs to.
std::string fileOf(std::FILE* stream) {
  if (stream == usersFile.stream) return "USERS.DAT";
  if (stream == usersIndexFile.stream) return "USERS.IDX";
  if (stream == aliasIndexFile.stream) return "ALIAS.IDX";
  return "?";
}

// Records which file every write and every update lock goes to, in order.
struct Recording : FakePlatform {
  std::vector<std::pair<std::string, std::uint64_t>> writesTo;
  std::vector<std::string> updateLocksOf;
  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length, std::uint64_t offset) override {
    writesTo.emplace_back(fileOf(stream), offset);
    return FakePlatform::writeAt(stream, buffer, length, offset);
  }
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    if (offset == kUpdateLockOffset) updateLocksOf.push_back(fileOf(stream));
    return FakePlatform::lockRegion(stream, offset, length, kind);
  }
};

// A BBS of two users with their names and aliases in full-size indexes.
class UserChangeTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
      testing::writeFile(bbs / index, std::string(kFullIndexBytes, '\0'));
    openDataSet();
    ASSERT_NE(indexInsert(usersIndexFile, "Ann Able", 1), 0);
    ASSERT_NE(indexInsert(aliasIndexFile, "Annie", 1), 0);
    ASSERT_NE(indexInsert(usersIndexFile, "Bob Baker", 2), 0);
    ASSERT_NE(indexInsert(aliasIndexFile, "Bobby", 2), 0);
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* name : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"}) out[name] = testing::readFile(bbs / ("MWORK/" + std::string(name)));
    return out;
  }
  // Every user is found under the name and the alias his record holds; the number of users.
  std::int32_t expectEveryUserFound() const {
    const auto users = static_cast<std::int32_t>(usersFile.count());
    for (std::int32_t u = 1; u <= users; ++u) {
      const UserRecord r = record(u);
      EXPECT_EQ(findUserNumber(r.name.view()), u) << r.name.view();
      EXPECT_EQ(findUserNumber(r.alias.view()), u) << r.alias.view();
    }
    return users;
  }
  UserRecord record(std::int32_t u) const {
    UserRecord r;
    std::memcpy(&r, testing::readFile(bbs / "MWORK/USERS.DAT").data() + (u - 1) * 1024, sizeof r);
    return r;
  }
  // The slots of the index on disk that hold the name (in any case) for user u; with
  // no name, every slot that holds one.
  int entries(const char* index, std::string_view name = {}, std::uint16_t u = 0) const {
    const std::string bytes = testing::readFile(bbs / ("MWORK/" + std::string(index)));
    int n = 0;
    for (std::size_t at = 0; at + sizeof(IndexSlot) <= bytes.size(); at += sizeof(IndexSlot)) {
      IndexSlot slot;
      std::memcpy(&slot, bytes.data() + at, sizeof slot);
      if (slot.name.empty()) continue;
      n += name.empty() || (namesEqual(slot.name.view(), name) && slot.userNumber.get() == u);
    }
    return n;
  }

  testing::DataSetScope bbs{twoUsers()};
};

TEST_F(UserChangeTest, AnAddTakesTheLocksInOrderAndEntersItsNamesBeforeItAppendsTheRecord) {
  Recording recording;
  ScopedPlatform scope(recording);
  const UserChangeResult r = addUser(named("Carol Cox", "Cece"));
  EXPECT_EQ(r.status, UserChangeStatus::done);
  EXPECT_EQ(r.user, 3);
  EXPECT_EQ(recording.updateLocksOf, (std::vector<std::string>{"USERS.DAT", "USERS.IDX", "ALIAS.IDX"}));
  const std::int32_t name = indexLookup(usersIndexFile, "carol cox"), alias = indexLookup(aliasIndexFile, "CECE");
  EXPECT_EQ(recording.writesTo, (std::vector<std::pair<std::string, std::uint64_t>>{
                                    {"USERS.IDX", slotOffset(name)}, {"ALIAS.IDX", slotOffset(alias)}, {"USERS.DAT", 2048}}));
  EXPECT_EQ(findUserNumber("Carol Cox"), 3);
  EXPECT_EQ(findUserNumber("Cece"), 3);
  EXPECT_EQ(record(3).name.view(), "Carol Cox");
  EXPECT_EQ(record(3).city.view(), "Springfield");
}

TEST_F(UserChangeTest, AChangeWritesTheNewEntriesThenTheRecordThenTakesTheOldOnesOut) {
  const std::int32_t oldName = indexLookup(usersIndexFile, "Ann Able"), oldAlias = indexLookup(aliasIndexFile, "Annie");
  Recording recording;
  ScopedPlatform scope(recording);
  const UserChangeResult r = changeUser(1, renaming("Ann Other", "Anno"));
  EXPECT_EQ(r.status, UserChangeStatus::done);
  EXPECT_EQ(r.user, 1);
  const std::int32_t newName = indexLookup(usersIndexFile, "Ann Other"), newAlias = indexLookup(aliasIndexFile, "Anno");
  EXPECT_EQ(recording.writesTo,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"USERS.IDX", slotOffset(newName)},
                                                                 {"ALIAS.IDX", slotOffset(newAlias)},
                                                                 {"USERS.DAT", 0},
                                                                 {"USERS.IDX", slotOffset(oldName)},
                                                                 {"ALIAS.IDX", slotOffset(oldAlias)}}));
  for (const char* gone : {"Ann Able", "Annie"}) EXPECT_EQ(findUserNumber(gone), -1) << gone;
  EXPECT_EQ(findUserNumber("ann other"), 1);
  EXPECT_EQ(findUserNumber("anno"), 1);
  EXPECT_EQ(record(1).city.view(), "Springfield");  // the rest of the record stays

  // Another spelling of the same name is one write in place; a change of other fields
  // writes only the record.
  recording.writesTo.clear();
  EXPECT_EQ(changeUser(1, renaming("ANN OTHER", "Anno")).status, UserChangeStatus::done);
  EXPECT_EQ(recording.writesTo, (std::vector<std::pair<std::string, std::uint64_t>>{
                                    {"USERS.IDX", slotOffset(newName)}, {"USERS.DAT", 0}}));
  EXPECT_EQ(entries("USERS.IDX", "Ann Other", 1), 1);
  recording.writesTo.clear();
  EXPECT_EQ(changeUser(1, [](UserRecord& u) { u.city.set("Shelbyville"); }).status, UserChangeStatus::done);
  EXPECT_EQ(recording.writesTo, (std::vector<std::pair<std::string, std::uint64_t>>{{"USERS.DAT", 0}}));
}

TEST_F(UserChangeTest, AChangeTakesOutASecondEntryOfTheUsersNamesThatADeadChangeLeft) {
  ASSERT_NE(indexInsert(usersIndexFile, "ANN ABLE", 1), 0);
  ASSERT_NE(indexInsert(aliasIndexFile, "annie", 1), 0);
  EXPECT_EQ(changeUser(1, [](UserRecord& u) { u.city.set("Shelbyville"); }).status, UserChangeStatus::done);
  EXPECT_EQ(entries("USERS.IDX", "Ann Able", 1), 1);
  EXPECT_EQ(entries("ALIAS.IDX", "Annie", 1), 1);
  ASSERT_NE(indexInsert(aliasIndexFile, "annie", 1), 0);
  EXPECT_EQ(changeUser(1, renaming("Ann Able", "Anne")).status, UserChangeStatus::done);
  EXPECT_EQ(entries("ALIAS.IDX", "Annie", 1), 0);
  EXPECT_EQ(entries("ALIAS.IDX", "Anne", 1), 1);
  EXPECT_EQ(findUserNumber("Ann Able"), 1);
  EXPECT_EQ(findUserNumber("Anne"), 1);
}

TEST_F(UserChangeTest, ANameOrAliasThatAnIndexGivesToAnotherUserIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<UserChangeResult()> run;
    const RecordFileBase* file;
    std::uint16_t holder;
  };
  const Case cases[] = {
      {"another user's name in another case", [] { return addUser(named("ann ABLE")); }, &usersIndexFile, 1},
      {"another user's alias", [] { return addUser(named("Carol Cox", "BOBBY")); }, &aliasIndexFile, 2},
      {"a name that is another user's alias", [] { return addUser(named("annie")); }, &usersIndexFile, 1},
      {"an alias that is another user's name", [] { return addUser(named("Carol Cox", "Bob Baker")); },
       &aliasIndexFile, 2},
      {"a rename onto another user's name", [] { return changeUser(2, renaming("Ann Able", "Bobby")); },
       &usersIndexFile, 1},
      {"a new alias that is another user's alias", [] { return changeUser(1, renaming("Ann Able", "bobby")); },
       &aliasIndexFile, 2},
  };
  const auto before = files();
  for (const Case& c : cases) {
    const UserChangeResult r = c.run();
    EXPECT_EQ(r.status, UserChangeStatus::held) << c.what;
    EXPECT_EQ(r.file, c.file) << c.what;
    EXPECT_EQ(r.user, c.holder) << c.what;
    EXPECT_TRUE(files() == before) << c.what;
  }
  // A name of 61 characters, a field without its NUL, cannot be entered.
  UserRecord tooLong = named("");
  std::memset(tooLong.name.bytes, 'x', sizeof tooLong.name.bytes);
  EXPECT_EQ(addUser(tooLong).status, UserChangeStatus::tooLong);
  EXPECT_TRUE(files() == before);
  // A user may take his own alias as his name.
  EXPECT_EQ(changeUser(1, renaming("Annie", "Annie")).status, UserChangeStatus::done);
  EXPECT_EQ(findUserNumber("Annie"), 1);
}

TEST_F(UserChangeTest, AnAddWithoutASlotOrANumberLeavesNoRecordBehind) {
  shareInstalled = 0;  // a full table is 65521 reads a lookup: no locks, to keep it quick
  std::string taken;  // every slot taken, each by user 1
  for (std::int32_t s = 0; s < kIndexSlots; ++s) taken += std::string(61, 'X') + std::string("\x01\x00XX", 4);
  testing::writeFile(bbs / "MWORK/ALIAS.IDX", taken);
  auto before = files();
  UserChangeResult r = addUser(named("Carol Cox", "Cece"));
  EXPECT_EQ(r.status, UserChangeStatus::noSlot);
  EXPECT_EQ(r.file, &aliasIndexFile);
  EXPECT_TRUE(files() == before);

  // 65,534 users: the next number would be 65535, which findUserNumber reads as "not found".
  std::filesystem::resize_file(bbs / "MWORK/USERS.DAT", 65534 * 1024);
  before = files();
  r = addUser(named("Carol Cox"));
  EXPECT_EQ(r.status, UserChangeStatus::noNumber);
  EXPECT_TRUE(files() == before);
  std::filesystem::resize_file(bbs / "MWORK/USERS.DAT", 65535 * 1024);
  EXPECT_EQ(changeUser(65535, renaming("Carol Cox", "")).status, UserChangeStatus::noUser);
  EXPECT_EQ(changeUser(3, renaming("Carol Cox", "")).status, UserChangeStatus::done);  // a user all the same
}

TEST_F(UserChangeTest, AnAddTakesOutEveryEntryOfNoUserFirstAndStoresItsNamesOnce) {
  // A dead add of user 3 left its entries, and an entry holds a number no user has.
  ASSERT_NE(indexInsert(usersIndexFile, "Carol Cox", 3), 0);
  ASSERT_NE(indexInsert(aliasIndexFile, "Cece", 3), 0);
  ASSERT_NE(indexInsert(usersIndexFile, "Dan Dunn", 9), 0);
  Recording recording;
  ScopedPlatform scope(recording);
  EXPECT_EQ(addUser(named("CAROL COX", "Cece")).user, 3);
  // The three entries out, the two new ones in, then the record.
  ASSERT_EQ(recording.writesTo.size(), 6u);
  EXPECT_EQ(recording.writesTo.back(), (std::pair<std::string, std::uint64_t>{"USERS.DAT", 2048}));
  EXPECT_EQ(addUser(named("Dan Dunn")).user, 4);
  EXPECT_EQ(findUserNumber("carol cox"), 3);
  EXPECT_EQ(findUserNumber("cece"), 3);
  EXPECT_EQ(findUserNumber("Dan Dunn"), 4);
  EXPECT_EQ(entries("USERS.IDX", "Carol Cox", 3), 1);
  EXPECT_EQ(entries("ALIAS.IDX", "Cece", 3), 1);
  EXPECT_EQ(entries("USERS.IDX", "Dan Dunn", 4), 1);
  EXPECT_EQ(entries("USERS.IDX", "Dan Dunn", 9), 0);
}

// The two users of the fixture and, on one probe run that wraps from the last slot
// to the first, twelve entries of USERS.IDX: of user 1, of user 2, and of numbers
// that USERS.DAT does not hold, as adds that died before their records leave them.
std::vector<std::pair<std::string, std::uint16_t>> writeDeadEntryFixture(const testing::DataSetScope& bbs) {
  testing::writeFile(bbs / "MWORK/USERS.DAT", testing::recordBytes(std::vector<UserRecord>{named("Ann Able", "Annie"),
                                                                                          named("Bob Baker", "Bobby")}));
  for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
    testing::writeFile(bbs / index, std::string(kFullIndexBytes, '\0'));
  indexInsert(usersIndexFile, "Ann Able", 1);
  indexInsert(aliasIndexFile, "Annie", 1);
  indexInsert(usersIndexFile, "Bob Baker", 2);
  indexInsert(aliasIndexFile, "Bobby", 2);
  std::vector<std::pair<std::string, std::uint16_t>> stored;
  for (int i = 0; i < 12; ++i) {
    const std::string name = testing::nameAt(i < 8 ? kIndexSlots - 1 : 2, "P" + std::to_string(i));
    const auto number = static_cast<std::uint16_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 7 + i : 2);  // 8, 11, ... no user's
    indexInsert(usersIndexFile, name, number);
    stored.emplace_back(name, number);
  }
  return stored;
}

TEST_F(UserChangeTest, TheEntriesOfNoUserGoWhereverTheyStandAndEveryOtherNameIsStillFound) {
  const auto stored = writeDeadEntryFixture(bbs);
  EXPECT_EQ(addUser(named("Carol Cox", "Cece")).user, 3);
  for (const auto& [name, number] : stored) EXPECT_EQ(findUserNumber(name), number <= 2 ? number : -1) << name;
  EXPECT_EQ(entries("USERS.IDX"), 3 + 8);  // the users' names and the entries of users 1 and 2
  expectEveryUserFound();

  // A table that holds nothing but entries of no user is emptied in one pass.
  std::string dead;
  for (std::int32_t s = 0; s < kIndexSlots; ++s) dead += std::string(60, 'X') + std::string("\0\x09\x00\0\0", 5);
  testing::writeFile(bbs / "MWORK/ALIAS.IDX", dead);  // every slot user 9's, whom USERS.DAT does not hold
  EXPECT_EQ(addUser(named("Dan Dunn", "Danny")).user, 4);
  EXPECT_EQ(entries("ALIAS.IDX"), 1);
  EXPECT_EQ(findUserNumber("Danny"), 4);
}

// Entries move back as the entries of no user go: after a death at any write, every
// other entry is still found.
TEST_F(UserChangeTest, AfterADeathAtAnyWriteWhileTheEntriesOfNoUserGoEveryOtherEntryIsFound) {
  int kills = 0;
  for (int write = 1; write < 100; ++write) {
    SCOPED_TRACE("death before write " + std::to_string(write));
    const auto stored = writeDeadEntryFixture(bbs);
    const int status =
        testing::waitChild(testing::spawnChild("userChangeDying", {bbs / "", std::to_string(write), "add"}));
    if (status == 0) break;
    EXPECT_EQ(status, -1);
    ++kills;
    for (const auto& [name, number] : stored) {
      if (number <= 2) {
        EXPECT_EQ(findUserNumber(name), number) << name;
      }
    }
    expectEveryUserFound();
  }
  EXPECT_GT(kills, 8);  // the entries out and moved back, the new ones, the record
}

TEST_F(UserChangeTest, AWriteThatFailsMidwayIsTakenBackAndReported) {
  const auto before = files();
  FakePlatform fake;  // waits are recorded, not slept
  {
    // A reader on another node holds user 1's record for longer than the wait.
    testing::HelperProcess reader;
    ASSERT_EQ(reader.open(bbs / "MWORK/USERS.DAT", "r+b", kDenyNone), "ok");
    ASSERT_TRUE(reader.lock(0, 1024, LockKind::shared));
    ScopedPlatform scope(fake);
    const UserChangeResult r = changeUser(1, renaming("Ann Other", "Anno"));
    EXPECT_EQ(r.status, UserChangeStatus::writeFailed);
    EXPECT_EQ(r.file, &usersFile);
    EXPECT_TRUE(r.undone);
  }
  EXPECT_TRUE(files() == before);
  EXPECT_EQ(findUserNumber("Ann Able"), 1);
  EXPECT_EQ(findUserNumber("Annie"), 1);

  ScopedPlatform scope(fake);
  // The old name cannot be taken out: the slot after it, which the removal reads, is
  // kept by another node from the record's write on.
  const std::uint64_t afterOldName = slotOffset(indexLookup(usersIndexFile, "Ann Able") + 1);
  fake.writes = 0;
  fake.onWrite = [&](std::size_t n) {
    if (n == 3) fake.refuseLocksAt = {afterOldName};
  };
  UserChangeResult r = changeUser(1, renaming("Ann Other", "Anno"));
  fake.onWrite = nullptr;
  fake.refuseLocksAt.clear();
  EXPECT_EQ(r.status, UserChangeStatus::writeFailed);
  EXPECT_EQ(r.file, &usersIndexFile);
  EXPECT_TRUE(r.undone);
  EXPECT_TRUE(files() == before);

  // An add whose record reaches the disk only in part: the record is cut away again.
  fake.writes = 0;
  fake.shortWrite = 3;
  r = addUser(named("Carol Cox", "Cece"));
  EXPECT_EQ(r.status, UserChangeStatus::writeFailed);
  EXPECT_EQ(r.file, &usersFile);
  EXPECT_TRUE(r.undone);
  EXPECT_TRUE(files() == before);
  EXPECT_EQ(findUserNumber("Carol Cox"), -1);
}

TEST_F(UserChangeTest, AnAddOfManyIsCheckedWholeBeforeItsFirstWrite) {
  struct Case {
    const char* what;
    std::vector<UserRecord> records;
    std::size_t refused;
    const RecordFileBase* file;
    std::uint16_t holder;
  };
  const Case cases[] = {
      {"a name twice among them", {named("Carol Cox"), named("Dan Dunn"), named("CAROL COX")}, 2, &usersIndexFile, 3},
      {"an alias that is the name of one before it", {named("Carol Cox"), named("Dan Dunn", "carol cox")}, 1,
       &aliasIndexFile, 3},
      {"a name that is the alias of one before it", {named("Carol Cox", "Cece"), named("Dan Dunn"), named("cece")}, 2,
       &usersIndexFile, 3},
      {"a name another user holds", {named("Carol Cox"), named("Dan Dunn"), named("Ann Able")}, 2, &usersIndexFile, 1},
  };
  const auto before = files();
  for (const Case& c : cases) {
    std::size_t refused = 99;
    const UserChangeResult r = UserChange().addAll(c.records, &refused);
    EXPECT_EQ(r.status, UserChangeStatus::held) << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
    EXPECT_EQ(r.file, c.file) << c.what;
    EXPECT_EQ(r.user, c.holder) << c.what;
    EXPECT_TRUE(files() == before) << c.what;
  }

  // 65,533 users: room for one more.
  std::filesystem::resize_file(bbs / "MWORK/USERS.DAT", 65533 * 1024);
  const auto full = files();
  std::size_t refused = 99;
  EXPECT_EQ(UserChange().addAll({named("Carol Cox"), named("Dan Dunn")}, &refused).status, UserChangeStatus::noNumber);
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(files() == full);
}

TEST_F(UserChangeTest, AnAddOfManyWritesEveryEntryBeforeTheRecordsAndTakesBackEverythingWhenAWriteFails) {
  const std::vector<UserRecord> records = {named("Carol Cox", "Cece"), named("Dan Dunn", "Danny"),
                                           named("Eve Ell", "Evie")};
  const auto before = files();
  {
    FakePlatform fake;
    fake.shortWrite = 9;  // the third record: six entries, then the records
    ScopedPlatform scope(fake);
    const UserChangeResult r = UserChange().addAll(records);
    EXPECT_EQ(r.status, UserChangeStatus::writeFailed);
    EXPECT_EQ(r.file, &usersFile);
    EXPECT_TRUE(r.undone);
  }
  EXPECT_TRUE(files() == before);
  EXPECT_EQ(findUserNumber("Carol Cox"), -1);

  Recording recording;
  ScopedPlatform scope(recording);
  const UserChangeResult r = UserChange().addAll(records);
  EXPECT_EQ(r.status, UserChangeStatus::done);
  EXPECT_EQ(r.user, 3);
  ASSERT_EQ(recording.writesTo.size(), 9u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(recording.writesTo[i].first, "USERS.DAT") << i;
  for (std::size_t i = 6; i < 9; ++i)
    EXPECT_EQ(recording.writesTo[i], (std::pair<std::string, std::uint64_t>{"USERS.DAT", (i - 4) * 1024})) << i;
  EXPECT_EQ(recording.updateLocksOf, (std::vector<std::string>{"USERS.DAT", "USERS.IDX", "ALIAS.IDX"}));
  EXPECT_EQ(expectEveryUserFound() - 2, 3);
  EXPECT_EQ(findUserNumber("Dan Dunn"), 4);
}

TEST_F(UserChangeTest, ALockAnotherProcessKeepsMakesTheChangeBusyAndLetsTheOthersGo) {
  testing::HelperProcess other;
  ASSERT_EQ(other.open(bbs / "MWORK/ALIAS.IDX", "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  const auto before = files();
  FakePlatform fake;
  ScopedPlatform scope(fake);
  UserChange change;
  EXPECT_FALSE(change.held());
  EXPECT_EQ(change.locks().refused(), &aliasIndexFile);
  const UserChangeResult r = change.add(named("Carol Cox"));
  EXPECT_EQ(r.status, UserChangeStatus::busy);
  EXPECT_EQ(r.file, &aliasIndexFile);
  EXPECT_TRUE(files() == before);
  testing::HelperProcess third;  // USERS.DAT's lock, taken first, is not kept meanwhile
  ASSERT_EQ(third.open(bbs / "MWORK/USERS.DAT", "r+b", kDenyNone), "ok");
  EXPECT_TRUE(third.takeUpdateLock());
}

TEST_F(UserChangeTest, FreedNamesMayBeGivenToAnotherUser) {
  EXPECT_EQ(freeUserNames(1).status, UserChangeStatus::done);
  EXPECT_EQ(record(1).name.view(), "");
  EXPECT_EQ(record(1).alias.view(), "");
  EXPECT_EQ(record(1).city.view(), "Springfield");
  EXPECT_EQ(findUserNumber("Ann Able"), -1);
  EXPECT_EQ(findUserNumber("Annie"), -1);
  EXPECT_EQ(addUser(named("ANN ABLE", "Annie")).user, 3);
  EXPECT_EQ(findUserNumber("Ann Able"), 3);
  EXPECT_EQ(findUserNumber("Annie"), 3);
  EXPECT_EQ(freeUserNames(7).status, UserChangeStatus::noUser);
}

TEST_F(UserChangeTest, ManyAddsRunUnderLocksTakenOnce) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  {
    UserChange change;
    for (int i = 0; i < 50; ++i) {
      const UserChangeResult r = change.add(named("Member " + std::to_string(i), "M" + std::to_string(i)));
      ASSERT_EQ(r.status, UserChangeStatus::done) << i;
      EXPECT_EQ(r.user, 3 + i);
    }
    EXPECT_EQ(change.add(named("member 7")).status, UserChangeStatus::held);  // the adds before it count
  }
  EXPECT_EQ(fake.updateLocks, 3);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(findUserNumber("M" + std::to_string(i)), 3 + i);
}

// --- a process that dies at a write of a change --------------------------------

// User 1 and, behind his name and his alias on their probe runs, user 2's, so that
// taking user 1's old entries out moves user 2's back.
void writeKillFixture(const testing::DataSetScope& bbs) {
  const std::string neighbour = testing::nameAt(homeSlot("Old Name"), "N");
  const std::string neighbourAlias = testing::nameAt(homeSlot("Old Alias"), "A");
  std::vector<UserRecord> users = {named("Old Name", "Old Alias"), named(neighbour, neighbourAlias)};
  testing::writeFile(bbs / "MWORK/USERS.DAT", testing::recordBytes(users));
  for (const char* index : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
    testing::writeFile(bbs / index, std::string(kFullIndexBytes, '\0'));
  indexInsert(usersIndexFile, "Old Name", 1);
  indexInsert(usersIndexFile, neighbour, 2);
  indexInsert(aliasIndexFile, "Old Alias", 1);
  indexInsert(aliasIndexFile, neighbourAlias, 2);
}

UserChangeResult changeOf(bool add) {
  return add ? addUser(named("New Person", "Newbie")) : changeUser(1, renaming("New Name", "New Alias"));
}

// Makes the change (args[2] "add" or "change") and dies before write args[1].
KORVA_CHILD_MAIN(userChangeDying) {
  mainNodePath = args.at(0);
  FakePlatform fake;
  fake.dieBeforeWrite = std::stoul(args.at(1));
  ScopedPlatform scope(fake);
  openDataSet();
  return changeOf(args.at(2) == "add").status == UserChangeStatus::done ? 0 : 1;
}

testing::ProgramResult bbsdata(const testing::DataSetScope& bbs, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BBSDATA_BINARY, "-m", bbs.dir().path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProgram(argv, bbs.dir().path());
}

// An index that holds more entries than there are users (the entries of an add that
// died before its record, an old name a change left, an entry moved into two slots)
// holds the users' names and nothing else once it is rebuilt. (A rebuild of one that
// holds exactly them writes nothing.)
void rebuildWhereExtra(UserChangeTest& test) {
  const auto users = static_cast<std::int32_t>(usersFile.count());
  for (const char* index : {"users", "alias"}) {
    const char* file = std::string(index) == "users" ? "USERS.IDX" : "ALIAS.IDX";
    if (test.entries(file) == users) continue;
    EXPECT_EQ(bbsdata(test.bbs, {"index", "rebuild", index}).status, 0);
    EXPECT_EQ(test.entries(file), users) << file;
  }
  test.expectEveryUserFound();
}

// Kills the change at each of its writes from `first` on in turn, up to `last` or the
// last write it makes, and checks what is left each time. The number of kills.
int killAtWrites(UserChangeTest& test, bool add, int first, int last) {
  int kills = 0;
  for (int write = first; write <= last; ++write) {
    SCOPED_TRACE("death before write " + std::to_string(write));
    writeKillFixture(test.bbs);
    const int status = testing::waitChild(
        testing::spawnChild("userChangeDying", {test.bbs / "", std::to_string(write), add ? "add" : "change"}));
    if (status == 0) break;  // the change made fewer writes
    EXPECT_EQ(status, -1);
    ++kills;
    test.expectEveryUserFound();
    // The same change again stores each of its names once.
    const UserChangeResult again = changeOf(add);
    EXPECT_EQ(again.status, UserChangeStatus::done);
    if (again.status != UserChangeStatus::done) continue;
    const UserRecord r = test.record(again.user);
    EXPECT_EQ(test.entries("USERS.IDX", r.name.view(), again.user), 1);
    EXPECT_EQ(test.entries("ALIAS.IDX", r.alias.view(), again.user), 1);
    rebuildWhereExtra(test);
  }
  return kills;
}

// Name and alias at once, each with an entry behind it to move back: the new entries
// and the record (writes 1 to 3), then the old name out with its shift (4 and 5), then
// the old alias (6 and 7).
TEST_F(UserChangeTest, AfterADeathAtTheFirstWritesOfAChangeTheUserIsFoundAndARetryOrARebuildLeavesEachNameOnce) {
  EXPECT_EQ(killAtWrites(*this, false, 1, 3), 3);
}

TEST_F(UserChangeTest, AfterADeathWhileTheOldNameGoesTheUserIsFoundAndARetryOrARebuildLeavesEachNameOnce) {
  EXPECT_EQ(killAtWrites(*this, false, 4, 5), 2);
}

TEST_F(UserChangeTest, AfterADeathWhileTheOldAliasGoesTheUserIsFoundAndARetryOrARebuildLeavesEachNameOnce) {
  EXPECT_EQ(killAtWrites(*this, false, 6, 100), 2);
}

TEST_F(UserChangeTest, AfterADeathAtAnyWriteOfAnAddTheUserIsFoundAndARetryOrARebuildLeavesEachNameOnce) {
  EXPECT_EQ(killAtWrites(*this, true, 1, 100), 3);
}

TEST_F(UserChangeTest, ARebuildTakesOutTheEntriesOfAnAddThatDiedBeforeItsRecord) {
  writeKillFixture(bbs);
  ASSERT_EQ(testing::waitChild(testing::spawnChild("userChangeDying", {bbs / "", "3", "add"})), -1);
  EXPECT_EQ(usersFile.count(), 2);
  EXPECT_EQ(entries("USERS.IDX", "New Person", 3), 1);
  EXPECT_EQ(entries("ALIAS.IDX", "Newbie", 3), 1);
  rebuildWhereExtra(*this);
  EXPECT_EQ(entries("USERS.IDX", "New Person", 3), 0);
  EXPECT_EQ(entries("ALIAS.IDX", "Newbie", 3), 0);
}

// A process that died inside an add before its record left entries with the number
// the record would have had: the next add hands out that number, to another name.
TEST_F(UserChangeTest, TheNamesOfAnAddThatDiedBeforeItsRecordNeverFindTheNextUser) {
  writeKillFixture(bbs);
  ASSERT_EQ(testing::waitChild(testing::spawnChild("userChangeDying", {bbs / "", "3", "add"})), -1);
  ASSERT_EQ(entries("USERS.IDX", "New Person", 3), 1);
  ASSERT_EQ(entries("ALIAS.IDX", "Newbie", 3), 1);
  EXPECT_EQ(addUser(named("Someone Else", "Other")).user, 3);
  EXPECT_EQ(findUserNumber("New Person"), -1);
  EXPECT_EQ(findUserNumber("Newbie"), -1);
  EXPECT_EQ(entries("USERS.IDX", "New Person", 3), 0);
  EXPECT_EQ(entries("ALIAS.IDX", "Newbie", 3), 0);
  expectEveryUserFound();
}

}  // namespace
}  // namespace korva
