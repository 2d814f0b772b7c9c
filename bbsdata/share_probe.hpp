// Whether a shared directory can carry a BBS whose nodes run on several machines.
//
// Runs on each machine at once, against the same directory, take turns changing one
// scratch file as nodes change a data file: under its update lock, each transfer
// under a lock of its record. Each turn checks that the last change of another run
// is there at once after the lock, in the file's length and in its contents, and
// that the other runs' locks are seen. Each change is also published as a lock of
// its own byte, far above the records; locks are never cached by a client, so a run
// that reads an older state than one whose lock it sees has met a cache.
#pragma once

#include <string>
#include <vector>

namespace korva::bbsdata {

// The scratch file, in the directory tested; the last run to leave removes it.
inline constexpr const char* kShareProbeFile = "SHARETST.TMP";

// The texts of what can fail.
inline constexpr const char* kChangeNotSeen =
    "a change made on another machine was not seen after its lock: client caching is on?";
inline constexpr const char* kLengthNotSeen =
    "the length a change made on another machine gave the file was not seen after its lock: client caching is on?";
inline constexpr const char* kContentsNotSeen =
    "the contents a change made on another machine gave the file were not seen after its lock: client caching is "
    "on?";
inline constexpr const char* kLockNotSeen =
    "a lock taken on another machine was not seen: the share does not carry byte-range locks between machines?";
inline constexpr const char* kChangeLost = "a change made here was lost: another machine wrote over it";

struct ShareProbeOptions {
  int rounds = 100;       // changes each run makes
  int joinSeconds = 60;   // how long a run waits for another to join it
  int turnSeconds = 30;   // how long a run waits for its turn while others run
};

struct ShareProbeReport {
  std::vector<std::string> faults;  // what failed, one line each; empty when the share is safe
  int otherRuns = 0;                // the most other runs seen at once
  int changesMade = 0;              // changes this run made
  int changesSeen = 0;              // changes of other runs this run found at its turn
  int changesAlone = 0;             // changes this run made once no other run made any
  bool safe() const { return faults.empty(); }
};

// Takes part in a share test in `dir`: joins the runs there, waiting for another up to
// `joinSeconds`, makes its changes in turn with them, checks its own changes at the
// end, and leaves when no other run still makes changes. No other run joining is a
// fault too: nothing was shown then.
ShareProbeReport probeShare(const std::string& dir, const ShareProbeOptions& options);

}  // namespace korva::bbsdata
