#include "bbsdata/bbs.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "bbsdata/cli.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/fatal.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "shareio/wait_notice.hpp"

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

void openBbs() {
  if (!fileExists(mainNodePath + "SYSDAT1.DAT"))
    refuse("SYSDAT1.DAT does not exist in the " + mainNodePath + " directory (make a BBS with bbsdata init)");
  openDataSet();
}

std::int32_t userCount() { return static_cast<std::int32_t>(std::min<std::int64_t>(usersFile.count(), kMaxUsers)); }

void mustHold(const UpdateLock& lock, const RecordFileBase& file) {
  if (!lock.held()) fail(kDataFailure, "another process kept the update lock of " + file.path);
}

void failedTransfer(const RecordFileBase& file, std::int32_t n, bool write) {
  fail(kDataFailure, std::string("unable to ") + (write ? "write" : "read") + " record " + std::to_string(n) +
                         " of " + file.path);
}

}  // namespace korva::bbsdata
