// Test support for several nodes at once: child processes that open the data set
// one after another and then start their work together.
#pragma once

#include <cstdlib>
#include <string>

#include "datafiles/data_set.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva::testing {

// Waits for another test process to make `path`; a process that died early never
// will, so the wait ends the waiting process (status 3) after 20 seconds.
inline void waitForFile(const std::string& path) {
  if (!fileAppears(path, 20)) std::_Exit(3);
}

// Opens the data set of the BBS in `dir` as node `node` of `nodes`, once node - 1 has
// (two nodes reading SYSDAT1.DAT's record at once would make one wait a second for
// its lock), and returns when every node has, so that their work overlaps.
inline void openDataSetInTurn(const std::string& dir, int node, int nodes) {
  const auto ready = [&dir](int n) { return dir + "/ready." + std::to_string(n); };
  mainNodePath = dir + kNativeSeparator;
  if (node > 0) waitForFile(ready(node - 1));
  openDataSet();
  writeFile(ready(node), "");
  waitForFile(ready(nodes - 1));
}

}  // namespace korva::testing
