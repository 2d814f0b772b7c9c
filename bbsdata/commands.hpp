// The commands of bbsdata, one table per group; main.cpp dispatches on their words.
#pragma once

#include <vector>

#include "bbsdata/cli.hpp"

namespace korva::bbsdata {

const std::vector<Command>& setupCommands();    // init, node add, copy
const std::vector<Command>& reportCommands();   // stats, node list
const std::vector<Command>& conferenceCommands();  // conference ...
const std::vector<Command>& userCommands();     // users ...
const std::vector<Command>& indexCommands();    // index ...
const std::vector<Command>& counterCommands();  // tally ...
const std::vector<Command>& messageCommands();  // headers ..., ring ...
const std::vector<Command>& checkCommands();    // check
const std::vector<Command>& shareTestCommands();  // share-test

}  // namespace korva::bbsdata
