// What bbsdata says about itself: its synopsis, its options, its commands and what
// each one does. Its --help, its manual page and its shell completion are all made
// from these, so that the three never tell different stories.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bbsdata/cli.hpp"

namespace korva::bbsdata {

inline constexpr char kSynopsis[] = "bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]";
inline constexpr char kPurpose[] = "the data files of a multi-node BBS at a sysop's command line";

// An option that comes before the command.
struct GlobalOption {
  const char* shortName;  // "-m", or ""
  const char* longName;   // "--main"
  const char* value;      // "DIR", or "" for an option without a value
  const char* text;
};
extern const std::vector<GlobalOption> kGlobalOptions;

// What the program does and what its statuses mean, a paragraph each.
extern const char kDescription[];
extern const char kExitStatus[];

// Every command, group by group in the order of the help.
std::vector<const Command*> allCommands();

// The words of a command ("users add" gives users and add).
std::vector<std::string> wordsOf(const char* words);

// "users add NAME [OPTION...]".
std::string usageOf(const Command& c);

// The whole help, the help of a group of commands, the help of one.
void printHelp();
void printGroupHelp(const std::vector<const Command*>& group);
void printCommandHelp(const Command& c);

// A word that may have been meant, and what to suggest for it ("rebuild" suggests
// "index rebuild").
using Candidate = std::pair<std::string, std::string>;

// The suggestion of the candidate whose word is nearest to what was typed; empty
// when none is near enough to have been meant.
std::string nearest(const std::string& typed, const std::vector<Candidate>& candidates);

}  // namespace korva::bbsdata
