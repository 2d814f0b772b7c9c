// Makes the sample BBS from its readable description, and shows a listing on a
// terminal: `sample_bbs make DESCRIPTION DIR`, `sample_bbs show USER.LST`.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/sysdat1.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "messages/whos_on_ring.hpp"
#include "platform/platform.hpp"
#include "records/user_record.hpp"
#include "userdb/user_change.hpp"
#include "util/cp437.hpp"

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A sound BBS, as `bbsdata init` and `bbsdata users add` make one: the system record, every
// data file, the users in number order, and their names and aliases in the two indexes.
int writeBbs(const std::string& dir, const std::vector<korva::UserRecord>& users) {
  using namespace korva;
  std::error_code ignored;
  std::filesystem::create_directories(dir + "/MWORK", ignored);
  mainNodePath = dir + kNativeSeparator;
  startDataSet();
  if (createSysDat1Defaults(sysDat1File) != DefaultsResult::created) {
    std::fprintf(stderr, "sample_bbs: cannot make %s/SYSDAT1.DAT (is %s a new directory?)\n", dir.c_str(),
                 dir.c_str());
    return 1;
  }
  openDataSet();
  openNetworkDat(networkFile);
  openWhosOn(whosOnFile);
  UserChange change;  // the three update locks, taken once for every user
  std::size_t refused = 0;
  const UserChangeResult r = change.addAll(users, &refused);  // checked whole, then all or none
  if (r.status == UserChangeStatus::done) return 0;
  const bool byUser = r.status == UserChangeStatus::held || r.status == UserChangeStatus::tooLong ||
                      r.status == UserChangeStatus::noSlot;
  if (byUser)
    std::fprintf(stderr, "sample_bbs: cannot store user \"%s\" in %s\n", std::string(users[refused].name.view()).c_str(),
                 dir.c_str());
  else
    std::fprintf(stderr, "sample_bbs: cannot store the users in %s\n", dir.c_str());
  return 1;
}

int make(const char* description, const std::string& dir) {
  std::ifstream in(description);
  if (!in) {
    std::fprintf(stderr, "sample_bbs: cannot read %s\n", description);
    return 1;
  }
  std::vector<korva::UserRecord> users;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line, '|');
    if (f.size() != 10) {
      std::fprintf(stderr, "sample_bbs: %s:%d: expected 10 fields\n", description, lineNumber);
      return 1;
    }
    korva::UserRecord u;
    std::memset(&u, 0, sizeof u);
    // Names keep their inner blanks as typed; the other fields are trimmed.
    const bool fits = u.name.set(f[0]) && u.alias.set(trimmed(f[1])) && u.address1.set(trimmed(f[2])) &&
                      u.address2.set(trimmed(f[3])) && u.city.set(trimmed(f[4])) &&
                      u.state.set(trimmed(f[5])) && u.country.set(trimmed(f[6])) &&
                      u.zip.set(trimmed(f[7])) && u.phone.set(trimmed(f[8]));
    if (!fits) {
      std::fprintf(stderr, "sample_bbs: %s:%d: a field is too long\n", description, lineNumber);
      return 1;
    }
    u.securityLevel.set(static_cast<std::int16_t>(std::stoi(f[9])));
    users.push_back(u);
  }
  return writeBbs(dir, users);
}

// The listing is in the DOS code page with CR LF line ends; the terminal wants UTF-8,
// line by line through the project's code-page table.
int show(const char* listing) {
  std::ifstream in(listing, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sample_bbs: cannot read %s\n", listing);
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << korva::cp437ToUtf8(line) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  std::fprintf(stderr, "usage: sample_bbs make DESCRIPTION DIR | sample_bbs show USER.LST\n");
  return 2;
}
