#include "bbsdata/bbs.hpp"

#include <cstdarg>

#include "bbsdata/cli.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/fatal.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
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

}  // namespace

void setDirectories(const std::string& mainDir, const std::string& nodeDir) {
  startDataSet();
  fatalHandler = reportOnStderr;
  mainNodePath = asDirectory(mainDir);
  nodePath = nodeDir.empty() ? "." : nodeDir;
}

void openBbs() {
  if (!fileExists(mainNodePath + "SYSDAT1.DAT"))
    refuse("SYSDAT1.DAT does not exist in the " + mainNodePath + " directory (make a BBS with bbsdata init)");
  openDataSet();
}

void mustHold(const UpdateLock& lock, const RecordFileBase& file) {
  if (!lock.held()) fail(kDataFailure, "another process kept the update lock of " + file.path);
}

void mustHold(const UserLocks& locks) {
  if (!locks.held()) fail(kDataFailure, "another process kept the update lock of " + locks.refused()->path);
}

std::uint16_t userNamed(const std::string& name, const std::string& typed) {
  const UserLookup user = lookUpUser(name);
  if (user.found == Found::unknown)
    fail(kDataFailure, "unable to tell whether " + typed + " is a user: a slot of " + user.index->path +
                           " could not be read");
  if (user.found == Found::no) fail(kNotFound, "no user " + typed);
  return user.number;
}

void failedTransfer(const RecordFileBase& file, std::int32_t n, bool write) {
  fail(kDataFailure, std::string("unable to ") + (write ? "write" : "read") + " record " + std::to_string(n) +
                         " of " + file.path);
}

}  // namespace korva::bbsdata
