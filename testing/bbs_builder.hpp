// Temporary BBS directories and record builders for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/user_record.hpp"
#include "testing/temp_dir.hpp"

namespace korva::testing {

struct UserFields {
  std::string name, alias, address1, address2, city, state, country, zip, phone;
  std::int16_t securityLevel = 10;
};

UserRecord makeUserRecord(const UserFields& fields);

// The bytes of records laid end to end, as a record file holds them.
template <typename Record>
std::string recordBytes(const std::vector<Record>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Record));
}

// A name whose home slot in a name index is `home`: the prefix and two more bytes,
// neither of them a lower-case letter (which would make two of the names equal), NUL
// or 0xFF. For fixtures whose names must meet on one probe run.
std::string nameAt(std::int32_t home, std::string prefix);

// Writes a main node directory: SYSDAT1.DAT (one record of zero bytes), MWORK and
// MWORK/USERS.DAT with the given users.
void makeBbs(const std::string& dir, const std::vector<UserFields>& users);

// The global data set on a temporary BBS for the time of one test: mainNodePath is
// set to it, and everything opened is closed again and the globals restored at the end.
class DataSetScope {
 public:
  explicit DataSetScope(const std::vector<UserFields>& users = {});
  ~DataSetScope();
  DataSetScope(const DataSetScope&) = delete;
  DataSetScope& operator=(const DataSetScope&) = delete;

  const TempDir& dir() const { return dir_; }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  TempDir dir_;
};

// Puts a fatal handler in place that records the message and returns, instead of
// ending the program.
class FatalCapture {
 public:
  FatalCapture();
  ~FatalCapture();
  FatalCapture(const FatalCapture&) = delete;
  FatalCapture& operator=(const FatalCapture&) = delete;
  const std::vector<std::string>& messages() const;
};

// Puts a wait handler in place that records the notices, for the time of a test.
class WaitCapture {
 public:
  WaitCapture();
  ~WaitCapture();
  WaitCapture(const WaitCapture&) = delete;
  WaitCapture& operator=(const WaitCapture&) = delete;
  const std::vector<std::string>& notices() const;
};

}  // namespace korva::testing
