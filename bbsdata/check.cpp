// check: every data file read through, each fault on one line with what mends it;
// check --repair mends what can be mended safely and reports what is left.
//
// The check opens every file for reading only and creates nothing, so a sysop who may
// only read the BBS can run it. USERS.DAT and the two indexes are read first without
// the update locks, so that a check keeps no node's change waiting while it reads them
// all. A change that runs meanwhile can make what was read look faulty, so every fault
// found among them is a suspect only: it is tested again under the three update locks
// (shared, as the files are open for reading), taken in their one order and held only
// while the suspects are read once more, and reported only when it is still there.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/data_files.hpp"
#include "bbsdata/index_rebuild.hpp"
#include "config/node_dat.hpp"
#include "config/sysdat1.hpp"
#include "config/sysdat2.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/header_search.hpp"
#include "messages/whos_on_ring.hpp"
#include "platform/native_path.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "userdb/index_entries.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_locks.hpp"
#include "util/strings.hpp"

namespace korva::bbsdata {

namespace {

std::string quoted(std::string_view bytes) { return "\"" + shown(bytes) + "\""; }

const char* what(bool alias) { return alias ? "alias" : "name"; }

// The configuration files that hold one record each; check --repair writes the
// default record into one that holds no whole record.
enum class Config { none, sysDat1, nodeDat, sysDat2 };

// What check --repair does about the faults found, gathered as they are found.
struct Repairs {
  bool makeFiles = false;           // a file of kMworkFiles is missing
  std::set<Config> defaults;        // configuration files without a whole record
  bool rebuild[2] = {};             // [alias]: USERS.IDX, ALIAS.IDX
  std::vector<std::int32_t> rings;  // WHOSON.DAT records whose indices lie outside the ring

  bool any() const { return makeFiles || !defaults.empty() || rebuild[0] || rebuild[1] || !rings.empty(); }
};

struct Fault {
  std::string text;      // what is wrong
  std::string remedy;    // "mend: COMMAND", or why no command mends it
  bool rebuilds = false;  // the rebuild of its index mends it
};

// What one pass of the check found.
struct Findings {
  std::vector<Fault> faults;
  Repairs repairs;
  int files = 0;
  std::int32_t users = 0, rings = 0;
  std::int64_t slots = 0;

  void fault(std::string text, std::string remedy) { faults.push_back({std::move(text), std::move(remedy)}); }
};

constexpr char kRepair[] = "mend: bbsdata check --repair";

// A fault of an index that its rebuild mends.
Fault indexFault(std::string text, bool alias) {
  return {std::move(text), std::string("mend: bbsdata index rebuild ") + (alias ? "alias" : "users"), true};
}

const char kUser65535Remedy[] = "not mended by bbsdata: user numbers end at 65534, and no command shortens USERS.DAT";

// A file that is there must hold whole records, and a configuration file at least
// one; one of kMworkFiles must be there. Its length, -1 when it is not there.
std::int64_t checkFile(Findings& f, const std::string& path, std::int32_t recordSize, bool required,
                       Config config = Config::none) {
  if (!fileExists(path)) {
    if (required) {
      f.fault(shownPath(path) + ": missing", std::string(kRepair) + ", which makes it as init does");
      f.repairs.makeFiles = true;
    }
    return -1;
  }
  OpenError why = OpenError::none;
  std::FILE* stream = sharedOpen(path.c_str(), "rb", kDenyNone, &why);
  if (!stream) failedOpen(path, why);
  const std::int64_t length = fileLength(stream);
  closeStream(stream);
  if (length < 0) fail(kDataFailure, "unable to tell the length of " + shownPath(path));
  ++f.files;
  const std::string records = std::to_string(recordSize) + "-byte record";
  if (config != Config::none && length < recordSize) {
    f.fault(shownPath(path) + ": " + std::to_string(length) + " bytes hold no whole " + records,
            std::string(kRepair) + ", which writes its default record");
    f.repairs.defaults.insert(config);
  } else if (length % recordSize != 0) {
    f.fault(shownPath(path) + ": " + std::to_string(length) + " bytes is not a whole number of " + records + "s",
            "not mended by bbsdata: with the nodes stopped, cut it to its " +
                std::to_string(length / recordSize * recordSize) + " bytes of whole records");
  }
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

RecordFile<IndexSlot>& indexOf(bool alias) { return alias ? aliasIndexFile : usersIndexFile; }

// The index as it stands, slot s at [s - 1] (slots beyond the end of the file are
// empty), with what answers indexLookup for every user at once: the slots of each
// upper-cased name, and the number of empty slots up to each slot.
struct IndexCopy {
  std::vector<IndexSlot> slots;
  std::map<std::string, std::vector<std::int32_t>> slotsOf;
  std::vector<std::int32_t> emptiesUpTo;  // [k]: empty slots among 1 to k
};

IndexCopy copyIndex(RecordFile<IndexSlot>& index, std::int64_t& slotsRead) {
  std::int32_t stored = 0;
  IndexCopy copy{readIndex(index, &stored), {}, std::vector<std::int32_t>(kIndexSlots + 1)};
  slotsRead += stored;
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
    if (!found.read) fail(kDataFailure, "unable to read a slot of " + shownPath(indexOf(alias)));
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

std::optional<Fault> slotFault(UserFiles& f, bool alias, std::int32_t s) {
  const IndexSlot& slot = f.slot(alias, s);
  if (slot.name.empty()) return std::nullopt;
  const std::int32_t users = f.users();
  const std::uint32_t u = slot.userNumber.get();
  // Made for a fault only: the path as found takes a look at the disk.
  const auto where = [&] { return shownPath(indexOf(alias)) + " slot " + std::to_string(s) + " " + quoted(slot.name.view()); };
  if (u == 0 || u > static_cast<std::uint32_t>(users))
    return indexFault(where() + ": user number " + std::to_string(u) + " is not a user (USERS.DAT holds " +
                          std::to_string(users) + ")",
                      alias);
  if (u == kNotAUser) return Fault{where() + ": user number 65535, which every lookup reads as no user", kUser65535Remedy};
  if (!namesEqual(slot.name.view(), f.nameOf(alias, static_cast<std::int32_t>(u))))
    return indexFault(where() + ": not the " + what(alias) + " of user " + std::to_string(u) + " (" +
                          quoted(f.nameOf(alias, static_cast<std::int32_t>(u))) + ")",
                      alias);
  return std::nullopt;
}

std::optional<Fault> userFault(UserFiles& f, bool alias, std::int32_t u, std::int32_t first) {
  const std::string name(f.nameOf(alias, u));
  if (name.empty()) return std::nullopt;
  const std::string user = "user " + std::to_string(u) + ": ";
  if (first != 0 && namesEqual(f.nameOf(alias, first), name))
    return Fault{user + what(alias) + " " + quoted(name) + " is held by user " + std::to_string(first) + " too",
                 "mend: bbsdata users set " + std::to_string(u) + " --" + what(alias) + " NEW"};
  const IndexSlot* slot = f.lookUp(alias, name);
  if (!slot)
    return indexFault(user + shownPath(indexOf(alias)) + " does not find the " + what(alias) + " " + quoted(name),
                      alias);
  const std::int32_t other = slot->userNumber.get();
  if (other == u) return std::nullopt;
  // Two users of one name are reported as such, by the later of them.
  const bool shared = other >= 1 && other <= f.users() && namesEqual(f.nameOf(alias, other), name);
  if (shared) return std::nullopt;
  return indexFault(user + shownPath(indexOf(alias)) + " finds the " + what(alias) + " " + quoted(name) +
                        " as user " + std::to_string(other),
                    alias);
}

std::optional<Fault> storedFault(UserFiles& f, bool alias, const std::vector<std::int32_t>& slots) {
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
  return indexFault(shownPath(indexOf(alias)) + ": the " + what(alias) + " " + quoted(first.name.view()) +
                        " of user " + std::to_string(first.userNumber.get()) + " is stored " +
                        std::to_string(copies) + " times, in slots " + where,
                    alias);
}

std::optional<Fault> faultOf(UserFiles& f, const Suspect& s) {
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

// The faults of USERS.DAT and the indexes, each file of them there and open.
void checkUsers(Findings& f) {
  CopiedFiles copy;
  readEach(usersFile, f.users, [&copy](std::int32_t, const UserRecord& user) {
    copy.names[0].emplace_back(user.name.view());
    copy.names[1].emplace_back(user.alias.view());
  });
  copy.indexes[0] = copyIndex(usersIndexFile, f.slots);
  copy.indexes[1] = copyIndex(aliasIndexFile, f.slots);
  const std::vector<Suspect> found = suspects(copy);
  if (f.users >= kNotAUser) f.fault("user 65535: user number 65535, which every lookup reads as no user", kUser65535Remedy);
  if (found.empty()) return;

  std::vector<std::pair<bool, Fault>> confirmed;  // [alias], the fault
  {
    const UserLocks locks;
    mustHold(locks);
    LiveFiles live;
    for (const Suspect& s : found)
      if (std::optional<Fault> fault = faultOf(live, s)) confirmed.emplace_back(s.alias, std::move(*fault));
  }
  for (auto& [alias, fault] : confirmed) {
    if (fault.rebuilds) f.repairs.rebuild[alias] = true;
    f.faults.push_back(std::move(fault));
  }
}

void checkRings(Findings& f) {
  openOrFail(whosOnFile, openWhosOn);
  f.rings = static_cast<std::int32_t>(std::min<std::int64_t>(whosOnFile.count(), INT32_MAX));
  readEach(whosOnFile, f.rings, [&f](std::int32_t r, const WhosOnRecord& ring) {
    const std::uint16_t head = ring.ringHead.get(), tail = ring.ringTail.get();
    if (head < kRingSize && tail < kRingSize) return;
    f.fault(shownPath(whosOnFile) + " record " + std::to_string(r) + ": ring head " + std::to_string(head) +
                ", tail " + std::to_string(tail) + " outside 0 to 1023",
            std::string(kRepair) + ", which empties the ring");
    f.repairs.rings.push_back(r);
  });
  whosOnFile.close();
}

// One pass over the BBS, every file opened for reading only.
Findings checkBbs() {
  openBbsForChecking();
  Findings f;
  checkFile(f, pathOf(kSysDat1), kSysDat1.recordSize, true, Config::sysDat1);
  std::int64_t mconfLength = -1;
  for (const DataFile* file : kMworkFiles) {
    const std::int64_t length = checkFile(f, pathOf(*file), file->recordSize, true);
    if (file == &kMconfDat) mconfLength = length;
  }
  const std::int64_t conferences = mconfLength / kMconfDat.recordSize;
  if (mconfLength >= 0 && conferences != conferenceCount)
    f.fault(shownPath(pathOf(kMconfDat)) + ": " + std::to_string(conferences) +
                " records, more conferences than conferenceCount holds (" + std::to_string(conferenceCount) + ")",
            "not mended by bbsdata: a BBS holds at most 32767 conferences");
  for (std::int16_t k = 1; k <= conferenceCount; ++k)
    checkFile(f, messageFilePath(k, "HDR"), sizeof(MessageHeader), false);
  checkFile(f, pathOf(kSysDat2), kSysDat2.recordSize, false, Config::sysDat2);
  checkFile(f, pathOf(kNodeDat), kNodeDat.recordSize, false, Config::nodeDat);

  // USERS.DAT and the indexes are tested against each other when all three are there:
  // check --repair makes a missing index anew from USERS.DAT.
  f.users = userCount();
  if (usersFile.isOpen == 1 && usersIndexFile.isOpen == 1 && aliasIndexFile.isOpen == 1)
    checkUsers(f);
  else if (usersFile.isOpen == 1)
    f.repairs.rebuild[0] = f.repairs.rebuild[1] = true;
  if (fileExists(pathOf(kWhosOnDat))) checkRings(f);
  return f;
}

// Writes the default record into a configuration file that holds no whole record,
// naming it; NODE.DAT's registers the node, as node add does.
void writeDefaults(Config which) {
  std::string path;
  DefaultsResult result = DefaultsResult::ioFailed;
  switch (which) {
    case Config::none: return;
    case Config::sysDat1:
      path = pathOf(kSysDat1);
      result = createSysDat1Defaults(sysDat1File);
      break;
    case Config::nodeDat:
      path = pathOf(kNodeDat);
      result = createNodeDatDefaults(nodeFile);
      break;
    case Config::sysDat2: {
      path = pathOf(kSysDat2);
      const std::string given = nodePath;
      nodePath = absolutePath(nodePath);  // the directory as node add stores it, from the root
      result = createSysDat2Defaults(sysDat2File);
      nodePath = given;
      break;
    }
  }
  switch (result) {
    case DefaultsResult::created:
      std::printf("%s: default record written", shownPath(path).c_str());
      if (which == Config::nodeDat) std::printf(", node %u", static_cast<unsigned>(nodeFile.recordBuffer.nodeNumber.get()));
      std::printf("\n");
      return;
    case DefaultsResult::alreadyPresent: return;  // another process wrote it meanwhile
    case DefaultsResult::pathTooLong:
      fail(kDataFailure, shownPath(path) + ": the node directory is longer than the 79 characters SYSDAT2.DAT can hold");
    case DefaultsResult::noSystemRecord: fail(kDataFailure, "SYSDAT1.DAT holds no system record");
    case DefaultsResult::busy: fail(kDataFailure, "another process kept the update lock of " + shownPath(path));
    case DefaultsResult::ioFailed: break;
  }
  fail(kDataFailure, "unable to write the default record of " + shownPath(path));
}

// Mends what a pass found, each repair named on a line: the missing files made as init
// makes them, the configuration files' default records, the indexes rebuilt (under
// the update locks of USERS.DAT, USERS.IDX and ALIAS.IDX, in that order) and the
// stray rings emptied. The files are opened for update for it.
void repair(const Repairs& r) {
  if (r.makeFiles) makeMissingDataFiles();
  openBbs(DataSetAccess::update);
  if (r.defaults.count(Config::sysDat1)) writeDefaults(Config::sysDat1);
  for (const bool alias : {false, true})
    if (r.rebuild[alias]) printRebuild(rebuildIndex(indexOf(alias), alias), indexOf(alias), alias);
  if (!r.rings.empty()) {
    openOrFail(whosOnFile, openWhosOn);
    for (const std::int32_t record : r.rings) {
      std::uint16_t dropped = 0;
      const RingEmptied emptied = emptyStrayRing(whosOnFile, record, &dropped);
      if (emptied == RingEmptied::failed)
        fail(kDataFailure, "unable to empty the ring of record " + std::to_string(record) + " of " + shownPath(whosOnFile));
      if (emptied == RingEmptied::emptied)
        std::printf("%s record %d: ring emptied, %u bytes dropped\n", shownPath(whosOnFile).c_str(), record,
                    static_cast<unsigned>(dropped));
    }
    whosOnFile.close();
  }
  if (r.defaults.count(Config::nodeDat)) writeDefaults(Config::nodeDat);  // after SYSDAT1.DAT, which counts the node
  if (r.defaults.count(Config::sysDat2)) writeDefaults(Config::sysDat2);
}

int checkCommand(const Invocation& in) {
  const bool repairing = in.has("--repair");
  const Findings found = checkBbs();
  Findings left = found;
  if (repairing && found.repairs.any()) {
    repair(found.repairs);
    left = checkBbs();
  }
  for (const Fault& fault : left.faults) std::printf("%s (%s)\n", fault.text.c_str(), fault.remedy.c_str());
  std::printf("checked %d files, %d users, %lld index slots, %d rings: %zu %s", left.files, left.users,
              static_cast<long long>(left.slots), left.rings, found.faults.size(),
              found.faults.size() == 1 ? "fault" : "faults");
  if (repairing && !found.faults.empty()) {
    std::set<std::string> still;
    for (const Fault& fault : left.faults) still.insert(fault.text);
    const auto mended = std::count_if(found.faults.begin(), found.faults.end(),
                                      [&](const Fault& fault) { return still.count(fault.text) == 0; });
    std::printf(", %lld mended, %zu left", static_cast<long long>(mended), left.faults.size());
  }
  std::printf("\n");
  return left.faults.empty() ? kDone : kNotFound;
}

}  // namespace

const std::vector<Command>& checkCommands() {
  static const std::vector<Command> commands = {
      {.words = "check",
       .synopsis = "[--repair]",
       .summary = "reads every data file and reports each fault on one line, with what mends it",
       .details = "It opens every file for reading only and creates nothing. Faults: a data file that init\n"
                  "makes and that is missing; a file that is not a whole number of records, and SYSDAT1.DAT,\n"
                  "SYSDAT2.DAT or NODE.DAT without a whole record; an MCONF.DAT of more records than\n"
                  "conferenceCount holds; an index slot whose user number is 0, beyond USERS.DAT or 65535,\n"
                  "or whose name is not that user's name or alias; a user whose name or alias the index\n"
                  "does not find; a name held by two users; a name or alias stored more than once for one\n"
                  "user; user 65535; a ring index outside 0 to 1023.\n"
                  "USERS.DAT and the indexes are read while nodes change them: each fault found there is\n"
                  "read again under their update locks, held only for that, and reported if it remains.\n"
                  "--repair mends what can be mended safely and names each repair: a missing data file is\n"
                  "made as init makes it, a configuration file without a whole record gets its default\n"
                  "record (NODE.DAT's registers the node anew), an index is rebuilt from USERS.DAT, and a\n"
                  "ring whose indices lie outside it is emptied, saying how many bytes were dropped. Then\n"
                  "it checks again and reports what is left.\n"
                  "The last line says what was checked and what was found (and mended). Status 1 when a\n"
                  "fault is left.\n",
       .minArgs = 0, .maxArgs = 0, .run = checkCommand, .flags = {"--repair"}},
  };
  return commands;
}

}  // namespace korva::bbsdata
