// bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]: the BBS's data files at a sysop's command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "bbsdata/commands.hpp"

namespace korva::bbsdata {
namespace {

const char kUsage[] =
    "Usage: bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]\n"
    "\n"
    "  -m, --main DIR   the main node's directory (SYSDAT1.DAT and MWORK); default: here\n"
    "  -n, --node DIR   the node's directory (SYSDAT2.DAT and NODE.DAT); default: here\n"
    "      --help       this text; COMMAND --help tells about one command or group\n"
    "      --version\n"
    "\n"
    "Results go to standard output, errors to standard error. Exit status: 0 done or found,\n"
    "1 not found or faults found, 2 a usage error or bad input (nothing touched), 3 a data\n"
    "file that could not be opened, read or written.\n"
    "\n"
    "Commands:\n";

std::vector<const Command*> allCommands() {
  std::vector<const Command*> out;
  for (const auto* group : {&setupCommands(), &userCommands(), &indexCommands(), &counterCommands(),
                            &messageCommands(), &checkCommands(), &shareTestCommands()})
    for (const Command& c : *group) out.push_back(&c);
  return out;
}

std::vector<std::string> wordsOf(const char* words) {
  std::vector<std::string> out;
  std::string w;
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

void printSynopsis(const Command& c) { std::printf("  %s\n      %s\n", usageOf(c).c_str(), c.summary); }

int help(const std::vector<const Command*>& commands, bool details) {
  for (const Command* c : commands) {
    if (details) {
      std::printf("Usage: bbsdata [-m DIR] [-n DIR] %s\n\n%s.\n", usageOf(*c).c_str(), c->summary);
      if (*c->details) std::printf("\n%s", c->details);
    } else {
      printSynopsis(*c);
    }
  }
  return kDone;
}

// The value of an option written as "--opt VALUE" or "--opt=VALUE".
bool takeOption(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                const std::string& shortName, std::string* value) {
  const std::string& a = args[i];
  if (a.compare(0, name.size() + 1, name + "=") == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name && (shortName.empty() || a != shortName)) return false;
  if (i + 1 >= args.size()) refuse(a + ": needs a value");
  *value = args[++i];
  return true;
}

int run(const std::vector<std::string>& args) {
  std::string mainDir = ".", nodeDir = ".";
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (takeOption(args, i, "--main", "-m", &mainDir) || takeOption(args, i, "--node", "-n", &nodeDir)) continue;
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return help(allCommands(), false);
    }
    if (args[i] == "--version") {
      std::printf("bbsdata %s\n", KORVA_VERSION);
      return kDone;
    }
    refuse("unknown option " + args[i] + " (see bbsdata --help)");
  }
  if (i == args.size()) refuse("no command (see bbsdata --help)");

  // The longest command whose words begin the rest; the words of a group alone list the group.
  const Command* command = nullptr;
  std::size_t used = 0;
  std::vector<const Command*> group;
  for (const Command* c : allCommands()) {
    const std::vector<std::string> words = wordsOf(c->words);
    if (args[i] == words[0]) group.push_back(c);
    if (i + words.size() > args.size() || !std::equal(words.begin(), words.end(), args.begin() + i)) continue;
    if (words.size() > used) command = c, used = words.size();
  }
  const bool helpAsked = std::find(args.begin() + i, args.end(), "--help") != args.end();
  if (!command) {
    if (group.empty()) refuse("unknown command " + args[i] + " (see bbsdata --help)");
    if (helpAsked) return help(group, false);
    std::string names;
    for (const Command* c : group) names += (names.empty() ? "" : ", ") + wordsOf(c->words).back();
    const std::string known = "the " + args[i] + " commands are " + names + " (see bbsdata " + args[i] + " --help)";
    refuse(args.size() > i + 1 ? "unknown command " + args[i] + " " + args[i + 1] + "; " + known : known);
  }
  if (helpAsked) return help({command}, true);

  Invocation in;
  bool optionsEnd = false;
  for (std::size_t k = i + used; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      bool known = false;
      for (const std::string& name : command->options) {
        std::string value;
        if (takeOption(args, k, name, "", &value)) {
          in.options[name] = value;
          known = true;
          break;
        }
      }
      if (!known) refuse(std::string(command->words) + ": unknown option " + a);
      continue;
    }
    in.positional.push_back(a);
  }
  if (in.positional.size() < command->minArgs || in.positional.size() > command->maxArgs)
    refuse("usage: bbsdata " + usageOf(*command));
  setDirectories(mainDir, nodeDir);
  return command->run(in);
}

}  // namespace
}  // namespace korva::bbsdata

int main(int argc, char** argv) {
  const int status = korva::bbsdata::run(std::vector<std::string>(argv + 1, argv + argc));
  // A result that did not reach standard output is no result.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    korva::bbsdata::fail(korva::bbsdata::kDataFailure, "unable to write the results to standard output");
  return status;
}
