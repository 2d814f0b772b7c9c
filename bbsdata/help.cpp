/*
 * Turns the tables of commands and options into help text, and finds what a mistyped word may have
 * meant. allCommands gathers the groups' tables into one list of pointers for printHelp, while
 * printGroupHelp prints the list its caller hands it. Both, like printCommandHelp, get a command's
 * usage from usageOf, so it reads the same everywhere. Optional texts are tested by their first
 * character, so an absent one has to be "" and not null.
 */
#include "bbsdata/help.hpp"

#include <algorithm>
#include <cstdio>

#include "bbsdata/commands.hpp"

namespace korva::bbsdata {

const std::vector<GlobalOption> kGlobalOptions = {
    {"-m", "--main", "DIR", "the main node's directory (SYSDAT1.DAT and MWORK); default: here"},
    {"-n", "--node", "DIR", "the node's directory (SYSDAT2.DAT and NODE.DAT); default: here"},
    {"-h", "--help", "", "this text; bbsdata help COMMAND tells about one command or group"},
    {"", "--version", "", "the version"},
};

const char kDescription[] =
    "Every command opens the BBS's data files as its nodes do, does its one thing and ends;\n"
    "the reports (users list, show and find, stats, node list, conference list, and check\n"
    "without --repair) open them for reading only and create nothing, and conference add\n"
    "needs every node stopped. Results go to standard output, errors to standard error, one\n"
    "line each.\n";

const char kExitStatus[] =
    "0 done or found, 1 not found or faults found, 2 a usage error or bad input\n"
    "(no record written), 3 a data file that could not be opened, read or written, or that\n"
    "running nodes keep open.\n";

namespace {

// `help` itself, which the command line answers before any command runs.
const Command kHelpCommand = {
    .words = "help",
    .synopsis = "[COMMAND]",
    .summary = "the help of one command or group of commands, as COMMAND --help gives it",
    .minArgs = 0, .maxArgs = 2};

// Four spaces stand in for a missing short name, the width of "-m, ", so that the long names start
// in one column. "-m, --main DIR" takes 14 of the 16 characters printHelp pads to.
std::string optionNames(const GlobalOption& o) {
  std::string names = *o.shortName ? std::string(o.shortName) + ", " : "    ";
  names += o.longName;
  if (*o.value) names += std::string(" ") + o.value;
  return names;
}

void printSynopsis(const Command& c) { std::printf("  %s\n      %s\n", usageOf(c).c_str(), c.summary); }

// Optimal string alignment distance: insertions, deletions, substitutions and the
// swap of two neighbours each count one.
std::size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The swap makes "ad" against "da" cost d[0][0] + 1 = 1 instead of 2. Testing i and j first
      // keeps the indexes from going below 0.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<const Command*> allCommands() {
  std::vector<const Command*> out;
  for (const auto* group : {&setupCommands(), &reportCommands(), &conferenceCommands(), &usersCommands(),
                            &indexCommands(), &tallyCommands(), &headersCommands(), &ringCommands(),
                            &checkCommands(), &shareTestCommands()})
    for (const Command& c : *group) out.push_back(&c);
  out.push_back(&kHelpCommand);
  return out;
}

std::vector<std::string> wordsOf(const char* words) {
  std::vector<std::string> out;
  std::string w;
  // The terminating zero closes the last word and ends the loop. An empty string therefore gives
  // one empty word, and so does the gap between two adjoining spaces.
  for (const char* p = words;; ++p) {
    if (*p == ' ' || *p == 0) {
      out.push_back(w);
      w.clear();
      if (*p == 0) return out;
    } else {
      w += *p;
    }
  }
}

std::string usageOf(const Command& c) { return *c.synopsis ? std::string(c.words) + " " + c.synopsis : c.words; }

void printHelp() {
  std::printf("Usage: %s\n\nbbsdata: %s.\n\n", kSynopsis, kPurpose);
  for (const GlobalOption& o : kGlobalOptions) std::printf("  %-16s %s\n", optionNames(o).c_str(), o.text);
  std::printf("\n%s\nExit status: %s\nCommands:\n", kDescription, kExitStatus);
  for (const Command* c : allCommands()) printSynopsis(*c);
}

void printGroupHelp(const std::vector<const Command*>& group) {
  for (const Command* c : group) printSynopsis(*c);
}

void printCommandHelp(const Command& c) {
  std::printf("Usage: bbsdata [-m DIR] [-n DIR] %s\n\n%s.\n", usageOf(c).c_str(), c.summary);
  if (*c.details) std::printf("\n%s", c.details);
}

// Only a strictly smaller distance replaces the best, so the first of equally near candidates
// wins. One edit needs three typed characters and two need six; an exact match passes at any
// length.
std::string nearest(const std::string& typed, const std::vector<Candidate>& candidates) {
  std::string best;
  std::size_t bestDistance = 3;  // two edits away at the most
  for (const auto& [word, meant] : candidates) {
    const std::size_t d = distance(typed, word);
    // A short word is near only with few edits: "ad" is not meant as "id".
    if (d < bestDistance && d * 3 <= typed.size()) best = meant, bestDistance = d;
  }
  return best;
}

}  // namespace korva::bbsdata
