// init, node add, copy: making a BBS and a node, and the date-keeping copy.
#include <cstdio>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/data_files.hpp"
#include "config/node_dat.hpp"
#include "config/sysdat1.hpp"
#include "config/sysdat2.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/native_path.hpp"
#include "shareio/region_lock.hpp"
#include "util/file_copy.hpp"

namespace korva::bbsdata {

namespace {

// Can be run again on a BBS that is partly made: a SYSDAT1.DAT already there is passed over
// without a message, and the steps after it still run.
int init(const Invocation&) {
  detectShare();
  // Drops the last character, the separator that ends the path: "/bbs/" becomes "/bbs". For an
  // empty path size() - 1 wraps to the largest size_t, which substr takes as "up to the end", so
  // dir is empty and no directory is made.
  const std::string dir = mainNodePath.substr(0, mainNodePath.size() - 1);
  if (!dir.empty()) makeDirectoryOrFail(dir);
  // Has to follow the main directory, since makeDirectoryOrFail makes one level at a time.
  makeDirectoryOrFail(folderPath(Folder::mwork));
  switch (createSysDat1Defaults(sysDat1File)) {
    case DefaultsResult::created: made(pathOf(kSysDat1)); break;
    case DefaultsResult::alreadyPresent: break;
    default: fail(kDataFailure, "unable to create " + shownPath(pathOf(kSysDat1)));
  }
  makeMissingDataFiles();
  return kDone;
}

// A node that has its NODE.DAT but no SYSDAT2.DAT record (a node add that died between
// the two) is completed; one that has both is left alone.
int nodeAdd(const Invocation&) {
  nodePath = absolutePath(nodePath);  // what SYSDAT2.DAT keeps means the same from every directory
  // Measured on the absolute path, as a short relative one can grow past the field. It stands
  // ahead of openBbs and the first directory, so a refused path leaves nothing behind.
  if (nodePath.size() + 1 >= sizeof(SysDat2Record::directoryPath))
    refuse("-n: \"" + nodePath + "\" is longer than the 79 characters SYSDAT2.DAT can hold");
  openBbs();
  makeDirectoryOrFail(nodePath);  // one level, as init makes the main directory
  const std::string nodeDat = pathOf(kNodeDat), sysDat2 = pathOf(kSysDat2);
  // Both results are kept, because only together do they tell a new node from one to be completed
  // and from one that was whole already.
  const DefaultsResult first = createNodeDatDefaults(nodeFile);
  switch (first) {
    case DefaultsResult::created:
    case DefaultsResult::alreadyPresent: break;
    // This failure and the next lie in SYSDAT1.DAT; the default message would blame NODE.DAT for
    // them.
    case DefaultsResult::noSystemRecord: fail(kDataFailure, "SYSDAT1.DAT holds no system record");
    case DefaultsResult::busy: fail(kDataFailure, "another process kept the update lock of SYSDAT1.DAT");
    default: fail(kDataFailure, "unable to create " + shownPath(nodeDat));
  }
  const DefaultsResult second = createSysDat2Defaults(sysDat2File);
  // A record already present is no failure yet: whether it matters depends on the first result,
  // looked at next.
  if (second != DefaultsResult::created && second != DefaultsResult::alreadyPresent)
    fail(kDataFailure, "unable to create " + shownPath(sysDat2));
  // With NODE.DAT there before, a new SYSDAT2.DAT record means a completed node: the file is named
  // and the status is kDone. If both were there, nothing was made and the status is kNotFound.
  if (first == DefaultsResult::alreadyPresent) {
    if (second == DefaultsResult::alreadyPresent) fail(kNotFound, shownPath(nodeDat) + " already exists");
    std::printf("created %s (%s was there already)\n", shownPath(sysDat2).c_str(), shownPath(nodeDat).c_str());
    return kDone;
  }
  // Reached only when NODE.DAT was created just now. The number is taken from nodeFile's record
  // buffer, so nothing after createNodeDatDefaults may load another record into it.
  std::printf("%u\n", static_cast<unsigned>(nodeFile.recordBuffer.nodeNumber.get()));
  return kDone;
}

// Works on any two paths and opens no BBS. detectShare still comes first, because the copy moves
// its chunks under region locks.
int copy(const Invocation& in) {
  const std::string& from = in.positional[0];
  const std::string& to = in.positional[1];
  detectShare();
  // The cases have no break after refuse or fail and rely on neither returning. Each message also
  // says what became of the destination, so a new CopyResult needs a text that is true of it.
  switch (copyFileKeepTime(from.c_str(), to.c_str())) {
    case CopyResult::copied: return kDone;
    // Uses refuse where the other cases use fail, which gives a wrong argument status 2 instead of
    // the 3 of a copy that went wrong.
    case CopyResult::sameFile: refuse(to + " is " + from + " itself: nothing copied");
    case CopyResult::sourceUnavailable:
      fail(kDataFailure, from + " cannot be read (missing, held by another process, or not a file): " + to +
                             " is untouched");
    case CopyResult::tooLarge: fail(kDataFailure, from + " is longer than region locks reach: " + to + " is untouched");
    case CopyResult::destinationUnavailable: fail(kDataFailure, to + " cannot be opened: it is as it was");
    case CopyResult::noMemory: fail(kDataFailure, "no memory for the copy: nothing opened");
    // Leaves the switch for the message below, the one outcome where the destination may hold part
    // of the source.
    case CopyResult::failed: break;
  }
  fail(kDataFailure, "the copy of " + from + " to " + to + " did not finish: " + to + " holds part of it");
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Designated initializers must follow the order in which Command declares its fields.
const std::vector<Command>& setupCommands() {
  static const std::vector<Command> commands = {
      {.words = "init",
       .summary = "makes a new BBS in the main directory",
       .details = "MWORK, SYSDAT1.DAT with its default record, the empty data files, and USERS.IDX and\n"
                  "ALIAS.IDX of 65521 empty slots each. An existing file is never touched. Each file made\n"
                  "is named on one line.\n",
       .minArgs = 0, .maxArgs = 0, .run = init},
      {.words = "node add",
       .summary = "makes SYSDAT2.DAT and NODE.DAT in the node directory and registers the node",
       .details = "Makes the node directory when it is missing (its parent must exist) and prints the new\n"
                  "node's number. A node that has its NODE.DAT already is left alone (status 1), but a\n"
                  "SYSDAT2.DAT that holds no record yet is completed, and named.\n",
       .minArgs = 0, .maxArgs = 0, .run = nodeAdd},
      {.words = "copy",
       .synopsis = "SRC DST",
       .summary = "copies a file, giving the copy the source's date and time",
       .details = "Each chunk is moved under a lock of its bytes; both files are held deny write meanwhile.\n"
                  "Status 3 when the copy did not finish, with the reason; 2 when DST is SRC itself.\n",
       .minArgs = 2, .maxArgs = 2, .run = copy},
  };
  return commands;
}

}  // namespace korva::bbsdata
