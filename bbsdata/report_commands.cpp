// stats, node list: what a BBS holds, read and changed nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "config/node_dat.hpp"
#include "config/sysdat2.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/whos_on_ring.hpp"
#include "platform/directories.hpp"
#include "shareio/block_io.hpp"
#include "shareio/region_lock.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// The slots of the index that hold a name; slots beyond a short file are empty.
std::int32_t filledSlots(RecordFile<IndexSlot>& index) {
  // Only the slots present in the file are read; those a short file lacks would add nothing to the
  // count.
  std::int32_t filled = 0;
  readEach(index, storedSlots(index),
           [&filled](std::int32_t, const IndexSlot& slot) { filled += slot.name.empty() ? 0 : 1; });
  return filled;
}

// The percentage is taken of the whole table of kIndexSlots, not of the slots stored, so a short
// file does not look fuller than it is. The 100.0 makes the division a floating-point one.
void printIndex(const char* what, RecordFile<IndexSlot>& index) {
  const std::int32_t filled = filledSlots(index);
  std::printf("%s: %d of %d slots (%.1f%% full)\n", what, filled, kIndexSlots, 100.0 * filled / kIndexSlots);
}

int stats(const Invocation&) {
  openBbsForReading();
  const std::int32_t records = userCount();
  std::int32_t deleted = 0;
  // A deleted user keeps the record and loses the name, so the live users are the records less
  // those with an empty name.
  readEach(usersFile, records, [&deleted](std::int32_t, const UserRecord& user) { deleted += user.name.empty() ? 1 : 0; });
  std::printf("users: %d\ndeleted users: %d\n", records - deleted, deleted);
  printIndex("names in USERS.IDX", usersIndexFile);
  printIndex("aliases in ALIAS.IDX", aliasIndexFile);
  std::printf("nodes: %u\nconferences: %d\nfile areas: %d\n",
              static_cast<unsigned>(sysDat1File.recordBuffer.nodeCount.get()), conferenceCount, fileAreaCount);

  // WHOSON.DAT is no file of the data set: a BBS that never ran a node may lack it.
  if (!fileExists(pathOf(kWhosOnDat))) {
    std::printf("rings: 0 (no WHOSON.DAT)\n");
    return kDone;
  }
  openOrFail(whosOnFile, openWhosOn);
  // The record count is 64 bits wide but readEach works with 32, so it is capped before the cast.
  const auto rings = static_cast<std::int32_t>(std::min<std::int64_t>(whosOnFile.count(), INT32_MAX));
  std::int32_t pending = 0, outside = 0;
  std::int64_t bytes = 0;
  readEach(whosOnFile, rings, [&](std::int32_t, const WhosOnRecord& ring) {
    const int head = ring.ringHead.get(), tail = ring.ringTail.get();
    // A position beyond the ring would make the byte count below meaningless, so such a ring is
    // counted apart and adds nothing to the pending figures.
    if (head >= kRingSize || tail >= kRingSize) {
      ++outside;
    } else if (head != tail) {
      ++pending;
      // The head may have wrapped round to a place before the tail. Adding the size keeps the
      // difference from going negative, and the remainder brings it back into range. Were the ring
      // 64 bytes long, head 10 and tail 4 would give 6, and head 2 and tail 60 would also give 6.
      // Equal positions mean an empty ring and never reach this line.
      bytes += (head - tail + kRingSize) % kRingSize;
    }
  });
  std::printf("rings: %d\nrings with bytes pending: %d (%lld bytes)\n", rings, pending, static_cast<long long>(bytes));
  // Printed only when there is such a ring, so the usual output keeps a fixed set of lines.
  if (outside > 0) std::printf("rings whose head or tail lies outside the ring: %d (see bbsdata check)\n", outside);
  return kDone;
}

// One line of the listing, collected first because the nodes are sorted by number before they are
// printed.
struct NodeLine {
  unsigned number;
  std::string directory;
};

// The node in `dir`: its number from NODE.DAT, its directory from SYSDAT2.DAT. False,
// with a warning, when NODE.DAT holds no node.
bool readNode(const std::string& dir, NodeLine* line) {
  // The file paths below are built from this shared setting, so it must change before the first
  // pathOf. It keeps the last directory read when the command ends.
  nodePath = dir;
  const std::string nodeDat = pathOf(kNodeDat);
  if (!fileExists(nodeDat)) {
    warn(shownPath(dir) + ": no NODE.DAT");
    return false;
  }
  // Set before either file is opened, so that both are opened only for reading.
  nodeFile.openMode = sysDat2File.openMode = OpenMode::reading;
  openOrFail(nodeFile, openNodeDat);
  // A file shorter than one record counts 0. The test keeps readOrFail from ending the whole
  // command over one damaged node, which gets a warning instead.
  const bool whole = nodeFile.count() >= 1;
  if (whole) readOrFail(nodeFile, 1);
  // Closed before either way out, since the same file object is opened again for the next
  // directory. The record read stays in recordBuffer and is used after the close.
  nodeFile.close();
  if (!whole) {
    warn(shownPath(nodeDat) + " holds no whole record");
    return false;
  }
  line->number = nodeFile.recordBuffer.nodeNumber.get();

  line->directory.clear();
  // SYSDAT2.DAT is optional here: when it is missing, has no whole record or names no directory,
  // the node is still listed, with the directory searched standing in for the stored one.
  if (fileExists(pathOf(kSysDat2))) {
    openOrFail(sysDat2File, openSysDat2);
    if (sysDat2File.count() >= 1) {
      readOrFail(sysDat2File, 1);
      line->directory = shown(sysDat2File.recordBuffer.directoryPath.view());
    }
    sysDat2File.close();
  }
  if (line->directory.empty()) line->directory = shownPath(dir) + " (SYSDAT2.DAT holds no directory)";
  return true;
}

int nodeList(const Invocation& in) {
  std::vector<std::string> dirs = in.positional;
  if (dirs.empty()) {
    // An unreadable main directory is a failure of its own and must not pass for a BBS without
    // nodes.
    if (!isDirectory(mainNodePath)) fail(kDataFailure, "unable to read the directory " + shownPath(mainNodePath));
    for (const std::string& name : subdirectories(mainNodePath)) {
      const std::string dir = mainNodePath + name;
      // In a search, a directory without NODE.DAT is simply no node and is passed over silently;
      // one named on the command line goes to readNode and is warned about.
      if (fileExists(buildPath(dir, kNodeDat.name))) dirs.push_back(dir);
    }
  }
  detectShare();
  std::vector<NodeLine> nodes;
  bool missing = false;
  for (const std::string& dir : dirs) {
    NodeLine line;
    if (readNode(dir, &line)) nodes.push_back(line);
    else missing = true;
  }
  // Numbers are compared as numbers, so node 10 follows node 9. Nodes with the same number keep
  // the order in which their directories came.
  std::stable_sort(nodes.begin(), nodes.end(), [](const NodeLine& a, const NodeLine& b) { return a.number < b.number; });
  for (const NodeLine& n : nodes) std::printf("%u %s\n", n.number, oneLine(n.directory).c_str());
  // One bad directory sets the status without hiding the rest: with three given and one lacking
  // NODE.DAT, two lines are printed and the status is kNotFound.
  return nodes.empty() || missing ? kNotFound : kDone;
}

}  // namespace

// Fields left out of an entry keep their defaults. SIZE_MAX as the most arguments lets node list
// take any number of directories, while stats refuses even one.
const std::vector<Command>& reportCommands() {
  static const std::vector<Command> commands = {
      {.words = "stats",
       .summary = "what the BBS holds: users, index slots, nodes, conferences, file areas, rings",
       .details = "One \"what: how many\" line each: users and deleted users (records whose name is empty),\n"
                  "the names and aliases in USERS.IDX and ALIAS.IDX and how full each table is, the nodes\n"
                  "SYSDAT1.DAT counts, the conferences and file areas, and the rings of WHOSON.DAT with the\n"
                  "bytes pending in them.\n",
       .minArgs = 0, .maxArgs = 0, .run = stats},
      {.words = "node list",
       .synopsis = "[DIR...]",
       .summary = "each node's number and directory, from its NODE.DAT and SYSDAT2.DAT",
       .details = "The nodes in the directories given, or else in every directory one level below the main\n"
                  "directory that holds a NODE.DAT, in the order of their numbers. Status 1 when none is\n"
                  "found, or a directory given holds no node.\n",
       .minArgs = 0, .maxArgs = SIZE_MAX, .run = nodeList},
  };
  return commands;
}

}  // namespace korva::bbsdata
