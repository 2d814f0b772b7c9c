// index rebuild: a faulty index becomes one that check passes, while another process
// keeps the index open and keeps finding the names that stay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/forwarding_platform.hpp"
#include "testing/linux_or_wine.hpp"
#include "testing/nodes_in_turn.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_change.hpp"

namespace korva {
namespace {

using testing::readFile;
using testing::writeFile;

// Looks up every name of the file args[1] in USERS.IDX until args[3] exists, and
// writes "rounds misses" to args[4]: a miss is a name not found or found with another
// number. args[2] is made once the first round is done.
KORVA_CHILD_MAIN(lookUpNames) {
  mainNodePath = args[0] + "/";
  openDataSet();
  std::vector<std::pair<std::string, std::uint16_t>> names;
  std::ifstream in(args[1]);
  for (std::string name; std::getline(in, name);) names.emplace_back(name, static_cast<std::uint16_t>(names.size() + 1));
  long rounds = 0, misses = 0;
  do {
    for (const auto& [name, number] : names)
      if (indexLookup(usersIndexFile, name) == 0 || usersIndexFile.recordBuffer.userNumber.get() != number) ++misses;
    if (++rounds == 1) writeFile(args[2], "");
  } while (!testing::pathExists(args[3]));
  writeFile(args[4], std::to_string(rounds) + " " + std::to_string(misses));
  return 0;
}

IndexSlot slotOf(const std::string& name, std::uint16_t number) {
  IndexSlot slot;
  std::memset(&slot, 0, sizeof slot);
  slot.name.set(name);
  slot.userNumber.set(number);
  return slot;
}

testing::ProgramResult bbsdata(const std::string& bbs, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BBSDATA_BINARY, "-m", bbs};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProgram(argv, bbs);
}

bool waitFor(const std::string& path, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!testing::pathExists(path))
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

TEST(IndexRebuildTest, AFaultyIndexIsRewrittenInPlaceWhileAnotherProcessFindsItsNames) {
  testing::TempDir dir;
  const std::string bbs = dir.path();

  // Pairs of names with one home slot, each pair alone on its stretch of the table:
  // user 2k + 1 belongs in the home slot, user 2k + 2 in the slot after it.
  std::vector<std::string> names;
  std::map<std::int32_t, std::string> byHome;
  std::map<std::int32_t, bool> taken;
  for (int i = 0; names.size() < 60; ++i) {
    const std::string name = "Member " + std::to_string(i);
    const std::int32_t h = homeSlot(name);
    const auto it = byHome.find(h);
    if (it == byHome.end()) {
      byHome[h] = name;
      continue;
    }
    if (h > kIndexSlots - 4 || taken[h - 1] || taken[h] || taken[h + 1] || taken[h + 2] || taken[h + 3]) continue;
    for (int d = 0; d < 4; ++d) taken[h + d] = true;
    names.push_back(it->second);
    names.push_back(name);
  }
  std::vector<testing::UserFields> users;
  for (const std::string& name : names) {
    testing::UserFields f;
    f.name = name;
    users.push_back(f);
  }
  testing::UserFields hidden;
  hidden.name = "Not Indexed";
  users.push_back(hidden);
  testing::makeBbs(bbs, users);
  ASSERT_EQ(bbsdata(bbs, {"init"}).status, 0);  // the data files it lacks, for check

  // The faulty index: every pair swapped, a stale name between, a slot of user 0.
  std::vector<IndexSlot> index(kIndexSlots);
  std::memset(index.data(), 0, index.size() * sizeof(IndexSlot));
  for (std::size_t k = 0; k + 1 < names.size(); k += 2) {
    const std::int32_t h = homeSlot(names[k]);
    index[h - 1] = slotOf(names[k + 1], static_cast<std::uint16_t>(k + 2));
    index[h] = slotOf("Stale " + std::to_string(k), 1);
    index[h + 1] = slotOf(names[k], static_cast<std::uint16_t>(k + 1));
  }
  index[homeSlot("Ghost") - 1] = slotOf("Ghost", 0);
  writeFile(bbs + "/MWORK/USERS.IDX", testing::recordBytes(index));
  {
    std::ofstream list(bbs + "/names");
    for (const std::string& name : names) list << name << "\n";
  }

  const testing::ProgramResult before = bbsdata(bbs, {"check"});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.output.find("does not find the name \"Not Indexed\""), std::string::npos) << before.output;

  const testing::ChildId child = testing::spawnChild(
      "lookUpNames", {bbs, bbs + "/names", bbs + "/started", bbs + "/stop", bbs + "/result"});
  ASSERT_TRUE(waitFor(bbs + "/started", std::chrono::seconds(testing::linuxOrWine(30, 300))));
  const testing::ProgramResult rebuilt = bbsdata(bbs, {"index", "rebuild", "users"});
  writeFile(bbs + "/stop", "");
  EXPECT_EQ(testing::waitChild(child), 0);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.errors;
  EXPECT_NE(rebuilt.output.find("rebuilt: 61 names"), std::string::npos) << rebuilt.output;

  long rounds = 0, misses = -1;
  std::istringstream(readFile(bbs + "/result")) >> rounds >> misses;
  EXPECT_GE(rounds, 2);
  EXPECT_EQ(misses, 0);

  const testing::ProgramResult after = bbsdata(bbs, {"check"});
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(testing::fileLengthAt(bbs + "/MWORK/USERS.IDX"), 4258865);
  // Each name now in the slot an insert in user order gives it; nothing else is left.
  const std::string bytes = readFile(bbs + "/MWORK/USERS.IDX");
  std::vector<IndexSlot> now(kIndexSlots);
  std::memcpy(now.data(), bytes.data(), bytes.size());
  int entries = 0;
  for (const IndexSlot& s : now) entries += s.name.empty() ? 0 : 1;
  EXPECT_EQ(entries, 61);
  for (std::size_t k = 0; k + 1 < names.size(); k += 2) {
    const std::int32_t h = homeSlot(names[k]);
    EXPECT_EQ(now[h - 1].name.view(), names[k]);
    EXPECT_EQ(now[h].name.view(), names[k + 1]);
  }
  // A second rebuild finds nothing to write.
  EXPECT_NE(bbsdata(bbs, {"index", "rebuild", "users"}).output.find("0 slots written"), std::string::npos);
}

TEST(IndexRebuildTest, ANameTwoUsersHoldIsEnteredForTheFirstAndNamed) {
  testing::TempDir dir;
  testing::UserFields a, b;
  a.name = "Sam";
  a.alias = "Twin";
  b.name = "Pat";
  b.alias = "TWIN";
  testing::makeBbs(dir.path(), {a, b});
  const testing::ProgramResult r = bbsdata(dir.path(), {"index", "rebuild", "alias"});
  EXPECT_EQ(r.status, 1);  // not every alias is entered
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "alias \"TWIN\" of user 2 is held by user 1: not entered");
  EXPECT_NE(r.output.find("rebuilt: 1 aliases, 2 slots written, 1 left out\n"), std::string::npos) << r.output;
  EXPECT_EQ(bbsdata(dir.path(), {"users", "find", "twin"}).output, "1\n");
}

TEST(IndexRebuildTest, MoreUsersThanSlotsFillTheTableAndNameTheRest) {
  testing::TempDir dir;
  testing::makeBbs(dir.path(), {});
  std::string users(std::size_t{kIndexSlots + 1} * sizeof(UserRecord), '\0');
  for (std::size_t u = 0; u <= kIndexSlots; ++u) std::snprintf(&users[u * sizeof(UserRecord)], 61, "U%06zu", u + 1);
  writeFile(dir / "MWORK/USERS.DAT", users);
  const testing::ProgramResult r = bbsdata(dir.path(), {"index", "rebuild", "users"});
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_NE(r.output.find("name \"U065522\" of user 65522: the index is full: not entered\n"), std::string::npos);
  EXPECT_NE(r.output.find("rebuilt: 65521 names, 65521 slots written, 1 left out\n"), std::string::npos)
      << r.output;
}

// The real platform, but before the process locks user 2's record to write it, it
// makes the file `waiting` and waits for the file `go`: a set that a reader of the
// record keeps waiting between its index entry and its record.
struct HeldBeforeUserTwo : ForwardingPlatform {
  std::string waiting, go;
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    if (stream == usersFile.stream && offset == sizeof(UserRecord) && kind == LockKind::exclusive && !waiting.empty()) {
      writeFile(waiting, "");
      waitFor(go, std::chrono::seconds(30));
      waiting.clear();
    }
    return ForwardingPlatform::lockRegion(stream, offset, length, kind);
  }
};

// Renames user 2 to Robert, held before its record as above: args are the BBS, waiting and go.
KORVA_CHILD_MAIN(renamerHeldAtTheRecord) {
  mainNodePath = args.at(0) + "/";
  HeldBeforeUserTwo held;
  held.waiting = args.at(1);
  held.go = args.at(2);
  ScopedPlatform scope(held);
  openDataSet();
  return changeUser(2, [](UserRecord& u) { u.name.set("Robert"); }).status == UserChangeStatus::done ? 0 : 1;
}

// Users 1 Ann and 2 Bob, in USERS.IDX.
void makeAnnAndBob(const std::string& bbs) {
  testing::UserFields ann, bob;
  ann.name = "Ann";
  bob.name = "Bob";
  testing::makeBbs(bbs, {ann, bob});
  ASSERT_EQ(bbsdata(bbs, {"init"}).status, 0);
  ASSERT_EQ(bbsdata(bbs, {"index", "rebuild", "users"}).status, 0);
}

// A rebuild of the whole index, which under Wine takes half a minute and more beside the
// rest of the suite on a loaded machine: its waits below are bounded longer there.
KORVA_CHILD_MAIN(rebuildUsersIndex) { return bbsdata(args.at(0), {"index", "rebuild", "users"}).status; }

TEST(IndexRebuildTest, ARebuildRacingARenameLeavesTheNewName) {
  testing::TempDir dir;
  const std::string bbs = dir.path();
  ASSERT_NO_FATAL_FAILURE(makeAnnAndBob(bbs));

  const testing::ChildId renamer = testing::spawnChild("renamerHeldAtTheRecord", {bbs, bbs + "/waiting", bbs + "/go"});
  ASSERT_TRUE(waitFor(bbs + "/waiting", std::chrono::seconds(30)));  // Robert is entered, the record not yet written
  const testing::ChildId rebuild = testing::spawnChild("rebuildUsersIndex", {bbs});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a rebuild that does not wait to finish
  writeFile(bbs + "/go", "");
  EXPECT_EQ(testing::waitChild(renamer, testing::linuxOrWine(60, 300)), 0);
  EXPECT_EQ(testing::waitChild(rebuild, testing::linuxOrWine(60, 300)), 0);

  EXPECT_EQ(bbsdata(bbs, {"users", "find", "Robert"}).output, "2\n");
  EXPECT_EQ(bbsdata(bbs, {"users", "find", "Bob"}).status, 1);
  const testing::ProgramResult check = bbsdata(bbs, {"check"});
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(IndexRebuildTest, ARebuildReadsNoNameWhileAnotherProcessHoldsTheUpdateLockOfUsersDat) {
  testing::TempDir dir;
  const std::string bbs = dir.path();
  ASSERT_NO_FATAL_FAILURE(makeAnnAndBob(bbs));

  // Another node is in the middle of a change of user 2's name.
  testing::HelperProcess writer;
  ASSERT_EQ(writer.open(bbs + "/MWORK/USERS.DAT", "r+b", kDenyNone), "ok");
  ASSERT_TRUE(writer.takeUpdateLock());
  const testing::ChildId rebuild = testing::spawnChild("rebuildUsersIndex", {bbs});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a rebuild that does not wait to finish
  {
    std::fstream users(bbs + "/MWORK/USERS.DAT", std::ios::in | std::ios::out | std::ios::binary);
    users.seekp(sizeof(UserRecord));
    users.write("Robert", 7);
  }
  writer.close();
  EXPECT_EQ(testing::waitChild(rebuild, testing::linuxOrWine(60, 300)), 0);
  EXPECT_EQ(bbsdata(bbs, {"users", "find", "Robert"}).output, "2\n");
  EXPECT_EQ(bbsdata(bbs, {"users", "find", "Bob"}).status, 1);
}

}  // namespace
}  // namespace korva
