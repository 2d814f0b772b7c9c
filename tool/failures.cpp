/*
 * Ends the program with one line on standard output and status 1, from wherever a failure is
 * found. std::exit does not unwind the stack: destructors of the callers' local objects are
 * skipped, so cleanup that must happen belongs in an atexit handler, as report.cpp does for its
 * pending listing.
 */
#include "tool/failures.hpp"

#include <cstdio>
#include <cstdlib>

#include "datafiles/instances.hpp"

namespace korva {

void exitUsage() {
  std::printf("Proper usage is KORVA PathToMainNode\n");
  std::exit(1);
}

void exitNoSysDat1(const std::string& directory) {
  std::printf("SYSDAT1.DAT does not exist in the %s directory\n", directory.c_str());
  std::exit(1);
}

void exitUnreadable(std::int32_t record) {
  // The cast matches %ld whatever type std::int32_t is on the platform.
  std::printf("Unable to read record %ld of %s\n", static_cast<long>(record), usersFile.path.c_str());
  std::exit(1);
}

void exitTooManyRecords(std::int64_t records) {
  std::printf("%s holds %lld records, more than the %lld that record numbers reach\n", usersFile.path.c_str(),
              static_cast<long long>(records), static_cast<long long>(usersFile.maxRecords()));
  std::exit(1);
}

void exitOutOfMemory() {
  std::printf("Insufficient memory to hold all users\n");
  std::exit(1);
}

void exitCannotOpenListing() {
  std::printf("Can't open USER.LST for writing!\n");
  std::exit(1);
}

void exitCannotWriteListing() {
  std::printf("Unable to write USER.LST\n");
  std::exit(1);
}

void exitListingInUse() {
  std::printf("USER.LST is in use by another program\n");
  std::exit(1);
}

}  // namespace korva
