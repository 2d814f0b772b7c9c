// check: every data file read through, each fault on one line.
//
// USERS.DAT and the two indexes are read first without the update locks, so that a
// check keeps no node's change waiting while it reads them all. A change that runs
// meanwhile can make what was read look faulty, so every fault found among them is a
// suspect only: it is tested again under the three update locks, taken in their one
// order and held only while the suspects are read once more, and reported only when
// it is still there.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/header_search.hpp"
#include "messages/whos_on_ring.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "userdb/index_entries.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_locks.hpp"
#include "util/strings.hpp"

namespace korva::bbsdata {

namespace {

struct Findings {
  int faults = 0;
  int files = 0;
  void fault(const std::string& line) {
    std::printf("%s\n", line.c_str());
    ++faults;
  }
};

std::string quoted(std::string_view bytes) { return "\"" + shown(bytes) + "\""; }

// A file that is there must hold whole records, and a configuration file at least
// one; one that is not there is no fault. Its length, -1 when it is not there.
std::int64_t checkLength(Findings& f, const std::string& path, std::int32_t recordSize, bool oneRecord = false) {
  if (!fileExists(path)) return -1;
  std::FILE* stream = sharedOpen(path.c_str(), "rb", kDenyNone);
  if (!stream) fail(kDataFailure, "unable to open " + path);
  const std::int64_t length = fileLength(stream);
  closeStream(stream);
  ++f.files;
  const std::string records = std::to_string(recordSize) + "-byte record";
  if (oneRecord && length < recordSize)
    f.fault(path + ": " + std::to_string(length) + " bytes hold no whole " + records);
  else if (length % recordSize != 0)
    f.fault(path + ": " + std::to_string(length) + " bytes is not a whole number of " + records + "s");
  return length;
}

// Where the user tests read USERS.DAT and the indexes: a copy read without locks, or
// the files themselves under the update locks. `alias` picks ALIAS.IDX and the users'
// aliases, else USERS.IDX and their names.
class UserFiles {
 public:
  virtual ~UserFiles() = default;
  virtual std::int32_t users() = 0;
  virtual std::string_view nameOf(bool alias, std::int32_t u) = 0;  // user u, 1 to users()
  virtual const IndexSlot& slot(bool alias, std::int32_t s) = 0;
  virtual const IndexSlot* lookUp(bool alias, std::string_view name) = 0;  // what a lookup finds, or null
};

const RecordFileBase& indexFile(bool alias) { return alias ? aliasIndexFile : usersIndexFile; }
RecordFile<IndexSlot>& indexOf(bool alias) { return alias ? aliasIndexFile : usersIndexFile; }

// The index as it stands, slot s at [s - 1] (slots beyond the end of the file are
// empty), with what answers indexLookup for every user at once: the slots of each
// upper-cased name, and the number of empty slots up to each slot.
struct IndexCopy {
  std::vector<IndexSlot> slots;
  std::map<std::string, std::vector<std::int32_t>> slotsOf;
  std::vector<std::int32_t> emptiesUpTo;  // [k]: empty slots among 1 to k
};

IndexCopy readIndex(RecordFile<IndexSlot>& index, std::int64_t& slotsRead) {
  IndexCopy copy{std::vector<IndexSlot>(kIndexSlots), {}, std::vector<std::int32_t>(kIndexSlots + 1)};
  std::memset(copy.slots.data(), 0, copy.slots.size() * sizeof(IndexSlot));
  const auto stored = static_cast<std::int32_t>(std::min<std::int64_t>(index.count(), kIndexSlots));
  for (std::int32_t s = 1; s <= stored; ++s, ++slotsRead) {
    readOrFail(index, s);
    copy.slots[s - 1] = index.recordBuffer;
  }
  for (std::int32_t s = 1; s <= kIndexSlots; ++s) {
    const IndexSlot& slot = copy.slots[s - 1];
    copy.emptiesUpTo[s] = copy.emptiesUpTo[s - 1] + (slot.name.empty() ? 1 : 0);
    if (!slot.name.empty()) copy.slotsOf[upperCased(slot.name.view())].push_back(s);
  }
  return copy;
}

class CopiedFiles final : public UserFiles {
 public:
  std::vector<std::string> names[2];  // [alias][u - 1]
  IndexCopy indexes[2];

  std::int32_t users() override { return static_cast<std::int32_t>(names[0].size()); }
  std::string_view nameOf(bool alias, std::int32_t u) override { return names[alias][u - 1]; }
  const IndexSlot& slot(bool alias, std::int32_t s) override { return indexes[alias].slots[s - 1]; }

  // What indexLookup finds, without probing slot by slot (a table nearly full has
  // long runs): the slot holding the name that lies first from its home slot with no
  // empty slot before it.
  const IndexSlot* lookUp(bool alias, std::string_view name) override {
    const IndexCopy& index = indexes[alias];
    const auto it = index.slotsOf.find(upperCased(name));
    if (it == index.slotsOf.end()) return nullptr;
    const std::int32_t home = homeSlot(name);
    const auto& e = index.emptiesUpTo;
    const IndexSlot* found = nullptr;
    std::int32_t nearest = kIndexSlots;
    for (const std::int32_t j : it->second) {
      const std::int32_t distance = (j - home + kIndexSlots) % kIndexSlots;
      const std::int32_t empties = j >= home ? e[j] - e[home - 1] : e[kIndexSlots] - e[home - 1] + e[j];
      if (empties == 0 && distance < nearest) nearest = distance, found = &index.slots[j - 1];
    }
    return found;
  }
};

// The files themselves, read as the tests ask, each record and slot once; for a
// caller that holds the three update locks.
class LiveFiles final : public UserFiles {
 public:
  std::int32_t users() override { return userCount(); }
  std::string_view nameOf(bool alias, std::int32_t u) override {
    auto it = users_.find(u);
    if (it == users_.end()) {
      readOrFail(usersFile, u);
      it = users_.emplace(u, usersFile.recordBuffer).first;
    }
    return alias ? it->second.alias.view() : it->second.name.view();
  }
  const IndexSlot& slot(bool alias, std::int32_t s) override {
    auto it = slots_[alias].find(s);
    if (it == slots_[alias].end()) {
      IndexSlot read{};
      if (s <= indexOf(alias).count()) {
        readOrFail(indexOf(alias), s);
        read = indexOf(alias).recordBuffer;
      }
      it = slots_[alias].emplace(s, read).first;
    }
    return it->second;
  }
  const IndexSlot* lookUp(bool alias, std::string_view name) override {
    const NameEntries found = readEntries(indexOf(alias), name);
    if (!found.read) fail(kDataFailure, "unable to read a slot of " + indexFile(alias).path);
    return found.entries.empty() ? nullptr : &(looked_[alias][found.entries.front().slot] = found.entries.front().held);
  }

 private:
  std::map<std::int32_t, UserRecord> users_;
  std::map<std::int32_t, IndexSlot> slots_[2], looked_[2];
};

// What a fault is about, so that it can be tested again: an index slot, a user's name
// or alias (with the user before him who holds the same, if any), or the slots of one
// index that hold one name for one user.
struct Suspect {
  enum Kind { slot, user, stored } kind;
  bool alias;
  std::int32_t at = 0;     // the slot, or the user
  std::int32_t first = 0;  // for `user`: an earlier user with the same name, 0 for none
  std::vector<std::int32_t> slots;  // for `stored`
};

const char* what(bool alias) { return alias ? "alias" : "name"; }

std::optional<std::string> slotFault(UserFiles& f, bool alias, std::int32_t s) {
  const IndexSlot& slot = f.slot(alias, s);
  if (slot.name.empty()) return std::nullopt;
  const std::int32_t users = f.users();
  const std::uint32_t u = slot.userNumber.get();
  const std::string where = indexFile(alias).path + " slot " + std::to_string(s) + " " + quoted(slot.name.view());
  if (u == 0 || u > static_cast<std::uint32_t>(users))
    return where + ": user number " + std::to_string(u) + " is not a user (USERS.DAT holds " + std::to_string(users) + ")";
  if (u == kNotAUser) return where + ": user number 65535, which every lookup reads as no user";
  if (!namesEqual(slot.name.view(), f.nameOf(alias, static_cast<std::int32_t>(u))))
    return where + ": not the " + what(alias) + " of user " + std::to_string(u) + " (" +
           quoted(f.nameOf(alias, static_cast<std::int32_t>(u))) + ")";
  return std::nullopt;
}

std::optional<std::string> userFault(UserFiles& f, bool alias, std::int32_t u, std::int32_t first) {
  const std::string name(f.nameOf(alias, u));
  if (name.empty()) return std::nullopt;
  const std::string user = "user " + std::to_string(u) + ": ";
  if (first != 0 && namesEqual(f.nameOf(alias, first), name))
    return user + what(alias) + " " + quoted(name) + " is held by user " + std::to_string(first) + " too";
  const IndexSlot* slot = f.lookUp(alias, name);
  if (!slot) return user + indexFile(alias).path + " does not find the " + what(alias) + " " + quoted(name);
  const std::int32_t other = slot->userNumber.get();
  if (other == u) return std::nullopt;
  // Two users of one name are reported as such, by the later of them.
  const bool shared = other >= 1 && other <= f.users() && namesEqual(f.nameOf(alias, other), name);
  if (shared) return std::nullopt;
  return user + indexFile(alias).path + " finds the " + what(alias) + " " + quoted(name) + " as user " +
         std::to_string(other);
}

std::optional<std::string> storedFault(UserFiles& f, bool alias, const std::vector<std::int32_t>& slots) {
  const IndexSlot& first = f.slot(alias, slots.front());
  if (first.name.empty()) return std::nullopt;
  std::string where;
  int copies = 0;
  for (const std::int32_t s : slots) {
    const IndexSlot& slot = f.slot(alias, s);
    if (slot.name.empty() || !namesEqual(slot.name.view(), first.name.view()) ||
        slot.userNumber.get() != first.userNumber.get())
      continue;
    where += (copies++ == 0 ? "" : ", ") + std::to_string(s);
  }
  if (copies < 2) return std::nullopt;
  return indexFile(alias).path + ": the " + what(alias) + " " + quoted(first.name.view()) + " of user " +
         std::to_string(first.userNumber.get()) + " is stored " + std::to_string(copies) + " times, in slots " + where;
}

std::optional<std::string> faultOf(UserFiles& f, const Suspect& s) {
  switch (s.kind) {
    case Suspect::slot: return slotFault(f, s.alias, s.at);
    case Suspect::user: return userFault(f, s.alias, s.at, s.first);
    case Suspect::stored: return storedFault(f, s.alias, s.slots);
  }
  return std::nullopt;
}

// Every fault of the copy, as suspects.
std::vector<Suspect> suspects(CopiedFiles& copy) {
  std::vector<Suspect> out;
  const auto keep = [&](Suspect s) {
    if (faultOf(copy, s)) out.push_back(std::move(s));
  };
  for (const bool alias : {false, true}) {
    for (std::int32_t s = 1; s <= kIndexSlots; ++s) keep({Suspect::slot, alias, s, 0, {}});
    std::map<std::string, std::int32_t> holder;
    for (std::int32_t u = 1; u <= copy.users(); ++u) {
      const std::string_view name = copy.nameOf(alias, u);
      if (name.empty()) continue;
      const auto [first, fresh] = holder.emplace(upperCased(name), u);
      keep({Suspect::user, alias, u, fresh ? 0 : first->second, {}});
    }
    for (const auto& [name, slots] : copy.indexes[alias].slotsOf) {
      std::map<std::uint16_t, std::vector<std::int32_t>> byUser;
      for (const std::int32_t s : slots) byUser[copy.slot(alias, s).userNumber.get()].push_back(s);
      for (auto& [number, same] : byUser)
        if (same.size() > 1) keep({Suspect::stored, alias, 0, 0, same});
    }
  }
  return out;
}

// The faults of USERS.DAT and the indexes; the number of slots read goes to `slots`.
void checkUsers(Findings& f, std::int32_t users, std::int64_t& slots) {
  CopiedFiles copy;
  for (std::int32_t u = 1; u <= users; ++u) {
    readOrFail(usersFile, u);
    copy.names[0].emplace_back(usersFile.recordBuffer.name.view());
    copy.names[1].emplace_back(usersFile.recordBuffer.alias.view());
  }
  copy.indexes[0] = readIndex(usersIndexFile, slots);
  copy.indexes[1] = readIndex(aliasIndexFile, slots);
  const std::vector<Suspect> found = suspects(copy);
  if (users >= kNotAUser) f.fault("user 65535: user number 65535, which every lookup reads as no user");
  if (found.empty()) return;

  std::vector<std::string> lines;
  {
    const UserLocks locks;
    mustHold(locks);
    LiveFiles live;
    for (const Suspect& s : found)
      if (std::optional<std::string> line = faultOf(live, s)) lines.push_back(std::move(*line));
  }
  for (const std::string& line : lines) f.fault(line);
}

int checkCommand(const Invocation&) {
  openBbs();
  Findings f;
  const std::pair<const char*, std::int32_t> files[] = {
      {"MWORK\\USERS.DAT", 1024}, {"MWORK\\USERS.IDX", 65},      {"MWORK\\ALIAS.IDX", 65},
      {"MWORK\\USERS.SPM", 13},   {"MWORK\\USERS.SPF", 1},       {"MWORK\\NETWORK.DAT", 256},
      {"MWORK\\FAREA.DAT", 4096}, {"MWORK\\WHOSON.DAT", 4096},
  };
  checkLength(f, buildPath(mainNodePath, "SYSDAT1.DAT"), 4096, true);
  for (const auto& [name, size] : files) checkLength(f, buildPath(mainNodePath, name), size);
  const std::string mconf = buildPath(mainNodePath, "MWORK\\MCONF.DAT");
  if (const std::int64_t length = checkLength(f, mconf, 1024); length / 1024 != conferenceCount)
    f.fault(mconf + ": " + std::to_string(length / 1024) + " records, more conferences than conferenceCount holds (" +
            std::to_string(conferenceCount) + ")");
  for (std::int16_t k = 1; k <= conferenceCount; ++k)
    checkLength(f, buildPath(mainNodePath, messageFileName(k, "HDR")), 1024);
  checkLength(f, buildPath(nodePath, "SYSDAT2.DAT"), 256, true);
  checkLength(f, buildPath(nodePath, "NODE.DAT"), 4096, true);

  const std::int32_t users = userCount();
  std::int64_t slots = 0;
  checkUsers(f, users, slots);

  std::int32_t rings = 0;
  if (fileExists(buildPath(mainNodePath, "MWORK\\WHOSON.DAT"))) {
    openWhosOn(whosOnFile);
    rings = static_cast<std::int32_t>(std::min<std::int64_t>(whosOnFile.count(), INT32_MAX));
    for (std::int32_t r = 1; r <= rings; ++r) {
      readOrFail(whosOnFile, r);
      const std::uint16_t head = whosOnFile.recordBuffer.ringHead.get(), tail = whosOnFile.recordBuffer.ringTail.get();
      if (head >= kRingSize || tail >= kRingSize)
        f.fault(whosOnFile.path + " record " + std::to_string(r) + ": ring head " + std::to_string(head) + ", tail " +
                std::to_string(tail) + " outside 0 to 1023");
    }
  }
  std::printf("checked %d files, %d users, %lld index slots, %d rings: %d %s\n", f.files, users,
              static_cast<long long>(slots), rings, f.faults, f.faults == 1 ? "fault" : "faults");
  return f.faults == 0 ? kDone : kNotFound;
}

}  // namespace

const std::vector<Command>& checkCommands() {
  static const std::vector<Command> commands = {
      {"check", "", "reads every data file and reports each fault on one line",
       "Faults: a file that is not a whole number of records, and SYSDAT1.DAT, SYSDAT2.DAT or\n"
       "NODE.DAT without a whole record; an MCONF.DAT of more records than conferenceCount holds;\n"
       "an index slot whose user number is 0, beyond USERS.DAT or 65535, or whose name is not\n"
       "that user's name or alias; a user whose name or alias the index does not find; a name\n"
       "held by two users; a name or alias stored more than once for one user; user 65535; a\n"
       "ring index outside 0 to 1023.\n"
       "USERS.DAT and the indexes are read while nodes change them: each fault found there is\n"
       "read again under their update locks, held only for that, and reported if it remains.\n"
       "The last line says what was checked and what was found. Status 1 when anything was found.\n",
       {}, 0, 0, checkCommand},
  };
  return commands;
}

}  // namespace korva::bbsdata
