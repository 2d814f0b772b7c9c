// Prints the number and the name of every user of a BBS, in UTF-8:
// `user_names PathToMainNode`. Built against the installed library.
#include <cstdio>
#include <string>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "util/cp437.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: user_names PathToMainNode\n");
    return 2;
  }
  korva::startDataSet();
  korva::mainNodePath = std::string(argv[1]) + "/";
  if (!korva::fileExists(korva::mainNodePath + "SYSDAT1.DAT")) {
    std::fprintf(stderr, "user_names: no SYSDAT1.DAT in %s\n", argv[1]);
    return 1;
  }
  korva::openDataSet();
  const std::int64_t users = korva::usersFile.count();
  for (std::int32_t u = 1; u <= users; ++u) {
    if (!korva::usersFile.read(u)) {
      std::fprintf(stderr, "user_names: unable to read user %d\n", u);
      return 1;
    }
    std::printf("%d %s\n", u, korva::cp437ToUtf8(korva::usersFile.recordBuffer.name.view()).c_str());
  }
  return 0;
}
