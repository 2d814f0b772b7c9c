#include "bbsdata/index_rebuild.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "datafiles/instances.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_locks.hpp"
#include "util/strings.hpp"

namespace korva::bbsdata {

namespace {

using Table = std::vector<IndexSlot>;  // slot s at [s - 1]

std::int32_t next(std::int32_t s) { return s == kIndexSlots ? 1 : s + 1; }

bool sameSlot(const IndexSlot& a, const IndexSlot& b) {
  if (a.name.empty() || b.name.empty()) return a.name.empty() == b.name.empty();
  return a.name.view() == b.name.view() && a.userNumber.get() == b.userNumber.get() && a.reserved.get() == 0;
}

struct Target {
  Table slots = Table(kIndexSlots);  // value-initialised: every slot empty
  std::map<std::string, std::int32_t> slotOf;  // folded name -> its slot
};

Target targetFromUsers(bool aliases, RebuildResult& result) {
  Target t;
  std::map<std::string, std::int32_t> holder;
  readEach(usersFile, userCount(), [&](std::int32_t u, const UserRecord& user) {
    const std::string_view name = aliases ? user.alias.view() : user.name.view();
    if (name.empty()) return;
    const auto leftOut = [&](const std::string& why) {
      result.notes.push_back(std::string(aliases ? "alias" : "name") + " \"" + shown(name) + "\" of user " +
                             std::to_string(u) + why + ": not entered");
    };
    if (name.size() > kMaxNameLength) return leftOut(" is longer than 60 characters");
    const auto [it, fresh] = holder.emplace(upperCased(name), u);
    if (!fresh) return leftOut(" is held by user " + std::to_string(it->second));
    if (result.names == kIndexSlots) return leftOut(": the index is full");
    std::int32_t s = homeSlot(name);
    while (!t.slots[s - 1].name.empty()) s = next(s);
    IndexSlot& slot = t.slots[s - 1];
    slot.name.set(name);
    slot.userNumber.set(static_cast<std::uint16_t>(u));
    t.slotOf[it->first] = s;
    ++result.names;
  });
  return t;
}

// Writes slots and keeps `now` in step with the file, and the number of empty slots.
class Writer {
 public:
  Writer(RecordFile<IndexSlot>& index, Table& now, RebuildResult& result) : index_(index), now_(now), result_(result) {
    for (const IndexSlot& slot : now) empties_ += slot.name.empty() ? 1 : 0;
  }
  void put(std::int32_t s, const IndexSlot& slot) {
    index_.recordBuffer = slot;
    writeOrFail(index_, s);
    empties_ += (slot.name.empty() ? 1 : 0) - (now_[s - 1].name.empty() ? 1 : 0);
    now_[s - 1] = slot;
    ++result_.slotsWritten;
  }
  bool anyEmpty() const { return empties_ > 0; }

 private:
  RecordFile<IndexSlot>& index_;
  Table& now_;
  RebuildResult& result_;
  std::int32_t empties_ = 0;
};

}  // namespace

RebuildResult rebuildIndex(RecordFile<IndexSlot>& index, bool aliases) {
  RebuildResult result;
  const UserLocks locks;  // USERS.DAT's first: no user change runs while the names are read and written
  mustHold(locks);

  Table now = readIndex(index);
  const Target want = targetFromUsers(aliases, result);
  Writer writer(index, now, result);

  // 1. New entries into empty slots: a probe run only grows, so every name is still found.
  for (std::int32_t s = 1; s <= kIndexSlots; ++s)
    if (now[s - 1].name.empty() && !want.slots[s - 1].name.empty()) writer.put(s, want.slots[s - 1]);

  // 2. Slots that change from one entry to another. No slot becomes empty, so every run
  // stays whole; a name that is still wanted, and not yet in its new slot, first gets a
  // spare copy in the first empty slot after this one, where its lookups now reach.
  for (std::int32_t s = 1; s <= kIndexSlots; ++s) {
    const IndexSlot& target = want.slots[s - 1];
    if (target.name.empty() || sameSlot(now[s - 1], target)) continue;
    const IndexSlot old = now[s - 1];
    const auto wanted = want.slotOf.find(upperCased(old.name.view()));
    if (wanted != want.slotOf.end() && wanted->second != s &&
        !sameSlot(now[wanted->second - 1], want.slots[wanted->second - 1]) && writer.anyEmpty()) {
      std::int32_t e = next(s);
      while (!now[e - 1].name.empty()) e = next(e);
      writer.put(e, old);
    }
    writer.put(s, target);
  }

  // 3. Slots that become empty, spare copies among them: no wanted name's run passes them.
  IndexSlot empty;
  std::memset(&empty, 0, sizeof empty);
  for (std::int32_t s = 1; s <= kIndexSlots; ++s)
    if (!now[s - 1].name.empty() && want.slots[s - 1].name.empty()) writer.put(s, empty);

  // Every program that reads a slot of the table finds a record.
  if (index.count() < kIndexSlots) writer.put(kIndexSlots, now[kIndexSlots - 1]);
  return result;
}

void printRebuild(const RebuildResult& result, const RecordFileBase& index, bool aliases) {
  for (const std::string& line : result.notes) std::printf("%s\n", line.c_str());
  std::printf("%s rebuilt: %d %s, %d slots written", shownPath(index).c_str(), result.names,
              aliases ? "aliases" : "names", result.slotsWritten);
  if (!result.notes.empty()) std::printf(", %zu left out", result.notes.size());
  std::printf("\n");
}

}  // namespace korva::bbsdata
