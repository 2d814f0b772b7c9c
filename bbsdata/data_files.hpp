// The data files of MWORK that every BBS has, and their making where they are
// missing: what init makes, and what check --repair makes again.
#pragma once

#include <cstdint>
#include <string>

namespace korva::bbsdata {

struct DataFileInfo {
  const char* relative;  // under the main directory, as the system names it
  std::int32_t recordSize;
};

// In the order init makes them; WHOSON.DAT, which nodes open but the data set does
// not, among them.
inline constexpr DataFileInfo kDataFiles[] = {
    {"MWORK\\MCONF.DAT", 1024}, {"MWORK\\NETWORK.DAT", 256}, {"MWORK\\FAREA.DAT", 4096},
    {"MWORK\\USERS.DAT", 1024}, {"MWORK\\USERS.SPM", 13},    {"MWORK\\USERS.SPF", 1},
    {"MWORK\\WHOSON.DAT", 4096}, {"MWORK\\USERS.IDX", 65},    {"MWORK\\ALIAS.IDX", 65},
};

// Prints "created PATH".
void made(const std::string& path);

// Makes the directory when it is missing, and names it; ends with status 3 when it cannot.
void makeDirectoryOrFail(const std::string& path);

// Makes MWORK and each file of kDataFiles that is missing, naming each: empty, but
// for USERS.IDX and ALIAS.IDX of 65521 empty slots. A file that is there is not
// touched. Ends with status 3 when one cannot be made.
void makeMissingDataFiles();

}  // namespace korva::bbsdata
