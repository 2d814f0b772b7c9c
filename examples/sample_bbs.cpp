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

#include "records/user_record.hpp"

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
  std::error_code ignored;
  std::filesystem::create_directories(dir + "/MWORK", ignored);
  std::ofstream(dir + "/SYSDAT1.DAT", std::ios::binary) << std::string(4096, '\0');
  std::ofstream out(dir + "/MWORK/USERS.DAT", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(users.data()),
            static_cast<std::streamsize>(users.size() * sizeof(korva::UserRecord)));
  return out ? 0 : 1;
}

// The listing is in the DOS code page with CR LF line ends; the terminal wants UTF-8.
int show(const char* listing) {
  std::ifstream in(listing, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sample_bbs: cannot read %s\n", listing);
    return 1;
  }
  char c;
  while (in.get(c)) {
    if (c == '\r') continue;
    if (static_cast<unsigned char>(c) == 0xCD)
      std::cout << "\u2550";
    else
      std::cout << c;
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
