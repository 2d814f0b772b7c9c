/*
 * Builds small BBS directories for tests and puts the program's globals back afterwards. `makeBbs`
 * turns plain fields into records and writes them out as files; `DataSetScope` points the global
 * paths at such a directory for its lifetime. The two capture classes swap in handlers that store
 * each message instead of acting on it.
 */
#include "testing/bbs_builder.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafiles/data_set.hpp"
#include "datafiles/fatal.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/wait_notice.hpp"
#include "userdb/name_index.hpp"

namespace korva::testing {

UserRecord makeUserRecord(const UserFields& f) {
  UserRecord u;
  // The record goes to the file byte for byte, so whatever no field sets must be zero, not chance.
  std::memset(&u, 0, sizeof u);
  const bool fits = u.name.set(f.name) && u.alias.set(f.alias) && u.address1.set(f.address1) &&
                    u.address2.set(f.address2) && u.city.set(f.city) && u.state.set(f.state) &&
                    u.country.set(f.country) && u.zip.set(f.zip) && u.phone.set(f.phone);
  if (!fits) std::abort();  // a fixture with a field too long for its record
  u.securityLevel.set(f.securityLevel);
  return u;
}

std::string nameAt(std::int32_t home, std::string prefix) {
  // One prefix gives 228 * 228 = 51984 names; if none has the wanted home slot, a longer prefix
  // gives new ones.
  for (;; prefix += 'Q') {
    std::string name = prefix + "..";
    for (int b2 = 1; b2 < 0xFF; ++b2) {
      for (int b3 = 1; b3 < 0xFF; ++b3) {
        if ((b2 >= 'a' && b2 <= 'z') || (b3 >= 'a' && b3 <= 'z')) continue;
        name[name.size() - 2] = static_cast<char>(b2);
        name[name.size() - 1] = static_cast<char>(b3);
        if (homeSlot(name) == home) return name;
      }
    }
  }
}

void makeBbs(const std::string& dir, const std::vector<UserFields>& users) {
  writeFile(dir + "/SYSDAT1.DAT", std::string(4096, '\0'));
  makeDirectoryForAll(dir + "/MWORK");
  std::vector<UserRecord> records;
  for (const UserFields& f : users) records.push_back(makeUserRecord(f));
  writeFile(dir + "/MWORK/USERS.DAT", recordBytes(records));
}

DataSetScope::DataSetScope(const std::vector<UserFields>& users) {
  makeBbs(dir_.path(), users);
  mainNodePath = dir_ / "";
  nodePath.clear();
}

DataSetScope::~DataSetScope() {
  // `dir_` is destroyed after this body, so the files are closed before their directory goes.
  closeDataSet();
  for (RecordFileBase* file : dataSetInstances) {  // as every node opens them
    file->openMode = OpenMode::update;
    file->failureIsFatal = true;
  }
  mainNodePath.clear();
  nodePath.clear();
  conferenceCount = 0;
  fileAreaCount = 0;
  shareInstalled = 0;
}

namespace {
// A handler is a plain function with no object behind it, so the captures collect here. A new
// capture clears its list, so use one of each kind at a time.
std::vector<std::string> captured;
std::vector<std::string> waits;

// Stored as a copy, since `noteWait` passes the text of a temporary string.
void captureWait(const char* notice) { waits.emplace_back(notice); }

__attribute__((format(printf, 1, 2))) void captureFatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  captured.push_back(formatMessage(format, args));
  va_end(args);
}
}  // namespace

FatalCapture::FatalCapture() {
  captured.clear();
  fatalHandler = captureFatal;
}

FatalCapture::~FatalCapture() { fatalHandler = reportFatal; }

const std::vector<std::string>& FatalCapture::messages() const { return captured; }

WaitCapture::WaitCapture() {
  waits.clear();
  waitHandler = captureWait;
}

WaitCapture::~WaitCapture() { waitHandler = nullptr; }

const std::vector<std::string>& WaitCapture::notices() const { return waits; }

}  // namespace korva::testing
