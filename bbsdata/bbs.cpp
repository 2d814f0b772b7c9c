#include "bbsdata/bbs.hpp"

#include <cstdarg>
#include <cstdio>

#include "bbsdata/cli.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/fatal.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "shareio/wait_notice.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

std::string asDirectory(const std::string& dir) {
  std::string out = dir.empty() ? "." : dir;
  if (!isSeparator(out.back())) out += kNativeSeparator;
  return out;
}

// Ends like every other data-file failure of the tool: one line on standard error,
// status 3. Some of the library's messages end in their own line feed; fail adds one.
__attribute__((format(printf, 1, 2))) void reportOnStderr(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = formatMessage(format, args);
  va_end(args);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  fail(kDataFailure, text);
}

// A wait for another node of more than a few seconds, told as every other line of
// the tool on standard error.
void tellWait(const char* notice) { std::fprintf(stderr, "bbsdata: %s\n", notice); }

}  // namespace

void setDirectories(const std::string& mainDir, const std::string& nodeDir) {
  startDataSet();
  fatalHandler = reportOnStderr;
  waitHandler = tellWait;
  mainNodePath = asDirectory(mainDir);
  nodePath = nodeDir.empty() ? "." : nodeDir;
}

namespace {

// The data set opened with `access`; a file that is missing ends the program unless
// `missingAllowed`.
void openWith(DataSetAccess access, bool missingAllowed) {
  if (!fileExists(pathOf(kSysDat1)))
    refuse("SYSDAT1.DAT does not exist in the " + mainNodePath + " directory (make a BBS with bbsdata init)");
  const RecordFileBase* failed = openDataSetFor(access);
  if (!failed) return;
  if (access == DataSetAccess::exclusive && failed->openError == OpenError::sharingConflict)
    fail(kDataFailure, "nodes are running: another process has " + shownPath(*failed) +
                           " open (stop every node, then try again)");
  if (failed->openError == OpenError::none) failedTransfer(*failed, 1, false);  // SYSDAT1.DAT's record
  if (!missingAllowed) mustBeOpen(*failed);
  // Only the data set's files have been opened so far: any other failure among them ends it.
  for (const RecordFileBase* file : dataSetInstances)
    if (file->openError != OpenError::none && file->openError != OpenError::notFound) mustBeOpen(*file);
}

}  // namespace

void openBbs(DataSetAccess access) { openWith(access, false); }

void openBbsForChecking() { openWith(DataSetAccess::reading, true); }

std::string shownPath(const std::string& path) { return oneLine(nativePath(path)); }

std::string shownPath(const RecordFileBase& file) { return shownPath(file.openedPath()); }

std::string reasonOf(OpenError error) {
  switch (error) {
    case OpenError::notFound: return ": no such file or directory";
    case OpenError::sharingConflict: return ": another process kept it open in a conflicting way";
    case OpenError::accessDenied: return ": permission denied";
    case OpenError::noHandle: return ": too many open files";
    case OpenError::busy: return ": the system kept it busy";
    case OpenError::notRegular: return ": not a regular file";
    case OpenError::locksNotSupported: return ": its file system does not support the byte-range locks that nodes need";
    case OpenError::none:
    case OpenError::other: break;
  }
  return "";
}

void mustBeOpen(const RecordFileBase& file) {
  if (file.isOpen != 1) failedOpen(file.openedPath(), file.openError);
}

void failedOpen(const std::string& path, OpenError why) {
  const bool missing = why == OpenError::notFound;
  fail(kDataFailure, "unable to open " + shownPath(path) + reasonOf(why) +
                         (missing ? " (bbsdata init makes the data files that are missing)" : ""));
}

void mustHold(const UpdateLock& lock, const RecordFileBase& file) {
  if (!lock.held()) fail(kDataFailure, "another process kept the update lock of " + shownPath(file));
}

void mustHold(const UserLocks& locks) {
  if (!locks.held()) fail(kDataFailure, "another process kept the update lock of " + shownPath(*locks.refused()));
}

void failedTransfer(const RecordFileBase& file, std::int32_t n, bool write) {
  fail(kDataFailure, std::string("unable to ") + (write ? "write" : "read") + " record " + std::to_string(n) +
                         " of " + shownPath(file));
}

std::int32_t storedSlots(RecordFile<IndexSlot>& index) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(index.count(), kIndexSlots));
}

std::vector<IndexSlot> readIndex(RecordFile<IndexSlot>& index, std::int32_t* stored) {
  std::vector<IndexSlot> slots(kIndexSlots);  // value-initialised: every slot empty
  const std::int32_t count = storedSlots(index);
  readEach(index, count, [&slots](std::int32_t s, const IndexSlot& slot) { slots[s - 1] = slot; });
  if (stored) *stored = count;
  return slots;
}

}  // namespace korva::bbsdata
