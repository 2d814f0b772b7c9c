// share-test DIR: whether a directory shared between machines can carry a BBS.
#include <cstdio>
#include <string>

#include "bbsdata/cli.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/share_probe.hpp"
#include "platform/directories.hpp"

namespace korva::bbsdata {

namespace {

// Runs one probe of a directory and turns its report into printed lines and an exit status. The
// handler reads the two options into a ShareProbeOptions, requires an existing directory, and
// hands both to probeShare, which does the work. The faults are printed first, one to a line, then
// a summary sentence. The command table at the end binds the handler to its words, options and
// argument count.
std::string counted(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

int shareTest(const Invocation& in) {
  ShareProbeOptions options;
  // An option left out keeps the default that ShareProbeOptions gives it; the 60 and 100 in the
  // help text are separate words to keep in step.
  if (in.has("--rounds")) options.rounds = static_cast<int>(parseNumber(in.options.at("--rounds"), "--rounds", 1, 100000));
  if (in.has("--wait")) options.joinSeconds = static_cast<int>(parseNumber(in.options.at("--wait"), "--wait", 0, 3600));
  const std::string& dir = in.positional[0];
  if (!isDirectory(dir)) refuse(dir + " is not a directory");

  const ShareProbeReport report = probeShare(dir, options);
  for (const std::string& fault : report.faults) std::printf("%s\n", fault.c_str());
  // With 100 changes made, 100 seen and one other run, this begins "100 changes made here, 100
  // changes of 1 other run seen"; zero takes the plural too.
  std::printf("%s made here, %s of %s seen at their turn: %s\n", counted(report.changesMade, "change").c_str(),
              counted(report.changesSeen, "change").c_str(), counted(report.otherRuns, "other run").c_str(),
              report.safe() ? "the share can carry a BBS" : "the share cannot carry a BBS as it is");
  return report.safe() ? kDone : kNotFound;
}

}  // namespace

const std::vector<Command>& shareTestCommands() {
  static const std::vector<Command> commands = {
      {.words = "share-test",
       .synopsis = "DIR [--rounds N] [--wait SECONDS]",
       .summary = "tells whether DIR, shared between machines, can carry a BBS: run it on each machine at once",
       .details = "Each run waits up to --wait seconds (60) for another to join, then the runs take turns\n"
                  "changing a scratch file in DIR, SHARETST.TMP, as nodes change a data file: under its\n"
                  "update lock, each record under a lock of its bytes. Each turn checks that the other runs'\n"
                  "last change is there at once after the lock, in the file's length and contents, and that\n"
                  "their locks are seen; at the end each run checks that none of its --rounds changes (100)\n"
                  "was lost. The last run to leave removes the scratch file. Status 0 when the share can\n"
                  "carry a BBS, 1 (naming each fault) when it cannot, or when no other run joined.\n",
       .options = {"--rounds", "--wait"}, .minArgs = 1, .maxArgs = 1, .run = shareTest},
  };
  return commands;
}

}  // namespace korva::bbsdata
