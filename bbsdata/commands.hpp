// The commands of bbsdata, one table per group; main.cpp dispatches on their words.
// A group is named for its first word, but for the first two: the commands that set a
// BBS up and those that report on it, as the help lists them.
#pragma once

#include <vector>

#include "bbsdata/cli.hpp"

namespace korva::bbsdata {

const std::vector<Command>& setupCommands();    // init, node add, copy
const std::vector<Command>& reportCommands();   // stats, node list
const std::vector<Command>& conferenceCommands();  // conference ...
const std::vector<Command>& usersCommands();    // users ...
const std::vector<Command>& indexCommands();    // index ...
const std::vector<Command>& tallyCommands();    // tally ...
const std::vector<Command>& headersCommands();  // headers ...
const std::vector<Command>& ringCommands();     // ring ...
const std::vector<Command>& checkCommands();    // check
const std::vector<Command>& shareTestCommands();  // share-test

}  // namespace korva::bbsdata
