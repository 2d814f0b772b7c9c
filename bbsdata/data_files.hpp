// The data files of MWORK that every BBS has, and their making where they are
// missing: what init makes, and what check --repair makes again.
#pragma once

#include <string>

#include "datafiles/file_names.hpp"

namespace korva::bbsdata {

// In the order init makes them; WHOSON.DAT, which nodes open but the data set does
// not, among them.
inline constexpr const DataFile* kMworkFiles[] = {
    &kMconfDat, &kNetworkDat, &kFareaDat, &kUsersDat, &kUsersSpm, &kUsersSpf, &kWhosOnDat, &kUsersIdx, &kAliasIdx,
};

// Prints "created PATH".
void made(const std::string& path);

// Makes the directory when it is missing, and names it; ends with status 3 when it cannot.
void makeDirectoryOrFail(const std::string& path);

// Makes MWORK and each file of kMworkFiles that is missing, naming each: empty, but
// for USERS.IDX and ALIAS.IDX of 65521 empty slots. A file that is there is not
// touched. Ends with status 3 when one cannot be made.
void makeMissingDataFiles();

}  // namespace korva::bbsdata
