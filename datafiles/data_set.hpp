// The opening of the BBS's data set at start-up and its closing at the end of the program.
#pragma once

#include <cstdint>

#include "datafiles/record_file.hpp"

namespace korva {

// Records of MWORK\MCONF.DAT and MWORK\FAREA.DAT at start-up (low 16 bits).
extern std::int16_t conferenceCount;
extern std::int16_t fileAreaCount;

// Marks every instance closed, in the table's order, and arranges for `closeDataSet`
// to run at the end of the program, after the handlers registered later. Call it
// before the program's own logic; `openDataSet` calls it when nobody did.
void startDataSet();

// Detects file sharing, reads the system record (kept in sysDat1File's buffer; zero
// when SYSDAT1.DAT holds no whole record; a record that cannot be read goes to
// `fatalHandler` with "Unable to read record 1 of %s\n"), counts conferences and file areas, opens
// the user files, and registers `closeAllStreams` for the end of the program.
// `mainNodePath` must be set.
void openDataSet();

// How a sysop's tool opens the data set, instead of `openDataSet`.
enum class DataSetAccess {
  update,     // as every node opens it
  reading,    // for reading only: nothing is created, and a missing file is a failure
  exclusive,  // the user files and MCONF.DAT denying every other process, each in one
              // attempt; the configuration files as `update`
};

// Opens the data set in the steps of `openDataSet`, with that access, and leaves
// MCONF.DAT open in `confFile` for `exclusive` (closed otherwise). Every instance
// takes the access for its later opens too; none of the opens of the data set goes
// to `fatalHandler` (the other instances' opens still do). Returns the first file
// that failed: one that could not be opened is closed, its `openError` saying why;
// SYSDAT1.DAT with `openError` none when its record, there, could not be read.
// Null when everything is open.
const RecordFileBase* openDataSetFor(DataSetAccess access);

// Closes every open stream other than the standard ones; no instance's flag changes.
void closeAllStreams();

// Closes every instance still marked open, in the reverse of the table's order,
// without closing a stream a second time.
void closeDataSet();

}  // namespace korva
