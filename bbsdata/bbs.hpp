// The BBS that a bbsdata command works on: its directories and its data set.
#pragma once

#include <string>

#include "datafiles/record_file.hpp"
#include "datafiles/update_lock.hpp"

namespace korva::bbsdata {

// Sets mainNodePath and nodePath from -m and -n (each given as typed, a separator
// appended), puts in place the fatal handler that reports on standard error and ends
// with status 3 and the wait handler that tells a long wait there, and marks the
// data set closed.
void setDirectories(const std::string& mainDir, const std::string& nodeDir);

// Opens the data set as KORVA does, after checking that SYSDAT1.DAT is there
// (refused with status 2 when it is not: nothing is created).
void openBbs();

// User numbers are 16 bits wide: a USERS.DAT beyond that holds no more users.
inline constexpr std::int32_t kMaxUsers = 65535;

// The users of the open USERS.DAT: its records, up to kMaxUsers.
std::int32_t userCount();

// Ends with status 3 when another process kept the file's update lock for the whole bound.
void mustHold(const UpdateLock& lock, const RecordFileBase& file);

// Ends with status 3, naming the record and the file.
[[noreturn]] void failedTransfer(const RecordFileBase& file, std::int32_t n, bool write);

// Reads or writes record n, or ends with status 3.
template <typename Record>
void readOrFail(RecordFile<Record>& file, std::int32_t n) {
  if (!file.read(n)) failedTransfer(file, n, false);
}

template <typename Record>
void writeOrFail(RecordFile<Record>& file, std::int32_t n) {
  if (!file.write(n)) failedTransfer(file, n, true);
}

}  // namespace korva::bbsdata
