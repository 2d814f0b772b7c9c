// check: every data file read through, each fault on one line.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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
#include "userdb/name_index.hpp"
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

// A file that is there must hold whole records; one that is not is no fault.
void checkLength(Findings& f, const std::string& path, std::int32_t recordSize) {
  if (!fileExists(path)) return;
  std::FILE* stream = sharedOpen(path.c_str(), "rb", kDenyNone);
  if (!stream) fail(kDataFailure, "unable to open " + path);
  const std::int64_t length = fileLength(stream);
  closeStream(stream);
  ++f.files;
  if (length % recordSize != 0)
    f.fault(path + ": " + std::to_string(length) + " bytes is not a whole number of " + std::to_string(recordSize) +
            "-byte records");
}

struct Names {
  std::vector<std::string> name, alias;  // user u at [u - 1]
};

// The index as it stands, slot s at [s - 1] (slots beyond the end of the file are
// empty), with what answers indexLookup for every user at once: the slots of each
// upper-cased name, and the number of empty slots up to each slot.
struct IndexCopy {
  const RecordFileBase* file;
  std::vector<IndexSlot> slots;
  std::map<std::string, std::vector<std::int32_t>> slotsOf;
  std::vector<std::int32_t> emptiesUpTo;  // [k]: empty slots among 1 to k
};

IndexCopy readIndex(RecordFile<IndexSlot>& index, std::int64_t& slotsRead) {
  IndexCopy copy{&index, std::vector<IndexSlot>(kIndexSlots), {}, std::vector<std::int32_t>(kIndexSlots + 1)};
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

// What indexLookup finds, without probing slot by slot (a table nearly full has long
// runs): the slot holding the name that lies first from its home slot with no empty
// slot before it.
const IndexSlot* lookUp(const IndexCopy& index, std::string_view name) {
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

void checkIndexSlots(Findings& f, const IndexCopy& index, const std::vector<std::string>& names, const char* what) {
  const auto users = static_cast<std::uint32_t>(names.size());
  for (std::int32_t s = 1; s <= kIndexSlots; ++s) {
    const IndexSlot& slot = index.slots[s - 1];
    if (slot.name.empty()) continue;
    const std::uint32_t u = slot.userNumber.get();
    const std::string where = index.file->path + " slot " + std::to_string(s) + " " + quoted(slot.name.view());
    if (u == 0 || u > users)
      f.fault(where + ": user number " + std::to_string(u) + " is not a user (USERS.DAT holds " +
              std::to_string(users) + ")");
    else if (!namesEqual(slot.name.view(), names[u - 1]))
      f.fault(where + ": not the " + what + " of user " + std::to_string(u) + " (" + quoted(names[u - 1]) + ")");
  }
}

void checkUsersFound(Findings& f, const IndexCopy& index, const std::vector<std::string>& names, const char* what) {
  std::map<std::string, std::size_t> holder;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) continue;
    const std::string user = "user " + std::to_string(i + 1);
    const auto [first, fresh] = holder.emplace(upperCased(name), i + 1);
    if (!fresh) {
      f.fault(user + ": " + what + " " + quoted(name) + " is held by user " + std::to_string(first->second) + " too");
      continue;
    }
    const IndexSlot* slot = lookUp(index, name);
    if (!slot) {
      f.fault(user + ": " + index.file->path + " does not find the " + what + " " + quoted(name));
    } else if (slot->userNumber.get() != i + 1) {
      const std::uint16_t other = slot->userNumber.get();
      const bool shared = other >= 1 && other <= names.size() && namesEqual(names[other - 1], name);
      if (!shared)
        f.fault(user + ": " + index.file->path + " finds the " + what + " " + quoted(name) + " as user " +
                std::to_string(other));
    }
  }
}

int checkCommand(const Invocation&) {
  openBbs();
  Findings f;
  const std::pair<const char*, std::int32_t> files[] = {
      {"SYSDAT1.DAT", 4096},        {"MWORK\\USERS.DAT", 1024}, {"MWORK\\USERS.IDX", 65},
      {"MWORK\\ALIAS.IDX", 65},     {"MWORK\\USERS.SPM", 13},   {"MWORK\\USERS.SPF", 1},
      {"MWORK\\MCONF.DAT", 1024},   {"MWORK\\NETWORK.DAT", 256}, {"MWORK\\FAREA.DAT", 4096},
      {"MWORK\\WHOSON.DAT", 4096},
  };
  for (const auto& [name, size] : files) checkLength(f, buildPath(mainNodePath, name), size);
  for (std::int16_t k = 1; k <= conferenceCount; ++k)
    checkLength(f, buildPath(mainNodePath, messageFileName(k, "HDR")), 1024);
  checkLength(f, buildPath(nodePath, "SYSDAT2.DAT"), 256);
  checkLength(f, buildPath(nodePath, "NODE.DAT"), 4096);

  Names names;
  const std::int32_t users = userCount();
  for (std::int32_t u = 1; u <= users; ++u) {
    readOrFail(usersFile, u);
    names.name.emplace_back(usersFile.recordBuffer.name.view());
    names.alias.emplace_back(usersFile.recordBuffer.alias.view());
  }
  std::int64_t slots = 0;
  const IndexCopy nameIndex = readIndex(usersIndexFile, slots), aliasIndex = readIndex(aliasIndexFile, slots);
  checkIndexSlots(f, nameIndex, names.name, "name");
  checkIndexSlots(f, aliasIndex, names.alias, "alias");
  checkUsersFound(f, nameIndex, names.name, "name");
  checkUsersFound(f, aliasIndex, names.alias, "alias");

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
       "Faults: a file that is not a whole number of records; an index slot whose user number is 0\n"
       "or beyond USERS.DAT, or whose name is not that user's name or alias; a user whose name or\n"
       "alias the index does not find; a name held by two users; a ring index outside 0 to 1023.\n"
       "The last line says what was checked and what was found. Status 1 when anything was found.\n",
       {}, 0, 0, checkCommand},
  };
  return commands;
}

}  // namespace korva::bbsdata
