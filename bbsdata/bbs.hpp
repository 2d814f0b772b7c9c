// The BBS that a bbsdata command works on: its directories and its data set.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/record_file.hpp"
#include "datafiles/update_lock.hpp"
#include "records/index_slot.hpp"
#include "userdb/user_change.hpp"
#include "userdb/user_locks.hpp"

namespace korva::bbsdata {

// Sets mainNodePath and nodePath from -m and -n (each given as typed, a separator
// appended), puts in place the fatal handler that reports on standard error and ends
// with status 3 and the wait handler that tells a long wait there, and marks the
// data set closed.
void setDirectories(const std::string& mainDir, const std::string& nodeDir);

// Opens the data set as KORVA does, with the access given, after checking that
// SYSDAT1.DAT is there (refused with status 2 when it is not: nothing is created).
// A file that cannot be opened ends with status 3, naming it and the reason; for
// `exclusive`, a file that another process has open ends so as nodes that are running.
void openBbs(DataSetAccess access = DataSetAccess::update);

// The reports' opening: every file for reading only, nothing created.
inline void openBbsForReading() { openBbs(DataSetAccess::reading); }

// check's opening: as openBbsForReading, but a data file that is missing is left
// closed, for the check to report; every other failure ends as openBbs says.
void openBbsForChecking();

// A path in a message: as the system found it (on Linux the spelling on the disk),
// as one line.
std::string shownPath(const std::string& path);
std::string shownPath(const RecordFileBase& file);

// Why an open failed, as a message ends: ": permission denied"; "" when the system
// gave no reason.
std::string reasonOf(OpenError error);

// Ends with status 3 when the file is not open: "unable to open PATH: REASON".
void mustBeOpen(const RecordFileBase& file);
[[noreturn]] void failedOpen(const std::string& path, OpenError why);

// Opens `file` with its opener (openWhosOn(file), ...), ending as mustBeOpen says when
// it cannot, instead of through the fatal handler.
template <typename Record, typename Opener>
void openOrFail(RecordFile<Record>& file, Opener opener) {
  file.failureIsFatal = false;
  opener(file);
  mustBeOpen(file);
}

// Ends with status 3 when another process kept the file's update lock for the whole bound.
void mustHold(const UpdateLock& lock, const RecordFileBase& file);
void mustHold(const UserLocks& locks);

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

// Gives records 1 to `count` of the file to `each(n, record)`, read in runs of about
// a mebibyte, each under one shared lock of all its bytes (RecordFile::readRun): a pass
// over a whole file in a few locks, not one a record, which on a network file system
// is a round trip each. Ends with status 3 when a run cannot be read whole.
template <typename Record, typename Each>
void readEach(RecordFile<Record>& file, std::int32_t count, Each each) {
  constexpr std::int32_t kRun = RecordFile<Record>::runRecords;
  std::vector<Record> run(static_cast<std::size_t>(std::clamp(count, 0, kRun)));
  for (std::int64_t first = 1; first <= count; first += kRun) {
    const auto n = static_cast<std::int32_t>(first);
    const std::int32_t want = std::min<std::int32_t>(kRun, count - n + 1);
    const std::int32_t got = file.readRun(n, want, run.data());
    if (got != want) failedTransfer(file, got < 0 ? n : n + got, false);
    for (std::int32_t k = 0; k < want; ++k) each(n + k, run[k]);
  }
}

// The slots a name index holds: its whole records, up to the table's 65521.
std::int32_t storedSlots(RecordFile<IndexSlot>& index);

// The whole table of a name index as it stands, slot s at [s - 1], the slots beyond
// the end of a short file empty; read as readEach reads. `stored`, when given, gets
// the number of slots read from the file.
std::vector<IndexSlot> readIndex(RecordFile<IndexSlot>& index, std::int32_t* stored = nullptr);

}  // namespace korva::bbsdata
