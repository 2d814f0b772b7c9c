// Every way korva ends in failure: one function per message, each printing its one
// line on standard output and ending the program with status 1 through a normal exit,
// so that the exit handlers run (the new listing is given up, every stream closed).
// The data set's own failures (a data file that cannot be opened, record 1 of
// SYSDAT1.DAT that cannot be read, a file system without byte-range locks) come
// through the library's `fatalHandler`, whose default ends the program the same way.
#pragma once

#include <cstdint>
#include <string>

namespace korva {

// "Proper usage is KORVA PathToMainNode": no argument.
[[noreturn]] void exitUsage();

// "SYSDAT1.DAT does not exist in the DIR directory", the directory as typed.
[[noreturn]] void exitNoSysDat1(const std::string& directory);

// "Unable to read record N of PATH": record n of USERS.DAT could not be read.
[[noreturn]] void exitUnreadable(std::int32_t record);

// "PATH holds N records, more than the M that record numbers reach": USERS.DAT.
[[noreturn]] void exitTooManyRecords(std::int64_t records);

// "Insufficient memory to hold all users": the tool's memory could not be had.
[[noreturn]] void exitOutOfMemory();

// "Can't open USER.LST for writing!": USER.LST cannot be written, or its directory
// takes no new file.
[[noreturn]] void exitCannotOpenListing();

// "Unable to write USER.LST": a write of the listing, its flush to the disk, or putting
// it in place failed.
[[noreturn]] void exitCannotWriteListing();

// "USER.LST is in use by another program": another program holds USER.LST so that it
// can be neither replaced nor written (Windows).
[[noreturn]] void exitListingInUse();

}  // namespace korva
