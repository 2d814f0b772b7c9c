// bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]: the BBS's data files at a sysop's command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/cli.hpp"
#include "bbsdata/help.hpp"
#include "platform/program.hpp"

namespace korva::bbsdata {
namespace {

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// An option's word: "--city", "-x". A lone "-" and a negative number ("-5") are arguments.
bool isOptionWord(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) != std::string::npos;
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

// What may have been meant by an unknown first word: a group or a command, also by
// its last word alone ("rebuild" for "index rebuild").
std::string suggestionFor(const std::string& typed) {
  std::vector<Candidate> candidates;
  for (const Command* c : allCommands()) {
    const std::vector<std::string> words = wordsOf(c->words);
    candidates.emplace_back(words.front(), words.size() == 1 ? c->words : words.front());
    if (words.size() > 1) candidates.emplace_back(words.back(), c->words);
  }
  return nearest(typed, candidates);
}

[[noreturn]] void refuseUnknown(const std::vector<std::string>& args, std::size_t i,
                                const std::vector<const Command*>& group) {
  if (group.empty()) {
    const std::string meant = suggestionFor(args[i]);
    refuse("unknown command " + args[i] + (meant.empty() ? "" : "; did you mean " + meant + "?") +
           " (see bbsdata --help)");
  }
  std::string names;
  std::vector<Candidate> candidates;
  for (const Command* c : group) {
    names += (names.empty() ? "" : ", ") + wordsOf(c->words).back();
    candidates.emplace_back(wordsOf(c->words).back(), c->words);
  }
  const std::string see = " (see bbsdata " + args[i] + " --help)";
  if (args.size() == i + 1) refuse("the " + args[i] + " commands are " + names + see);
  const std::string meant = nearest(args[i + 1], candidates);
  refuse("unknown command " + args[i] + " " + args[i + 1] +
         (meant.empty() ? "; the " + args[i] + " commands are " + names : "; did you mean " + meant + "?") + see);
}

int run(std::vector<std::string> args) {
  std::string mainDir = ".", nodeDir = ".";
  std::size_t i = 0;
  for (; i < args.size() && isOptionWord(args[i]); ++i) {
    if (takeOption(args, i, "--main", "-m", &mainDir) || takeOption(args, i, "--node", "-n", &nodeDir)) continue;
    if (isHelp(args[i])) {
      printHelp();
      return kDone;
    }
    if (args[i] == "--version") {
      std::printf("bbsdata %s\n", KORVA_VERSION);
      return kDone;
    }
    refuse("unknown option " + args[i] + " (see bbsdata --help)");
  }
  if (i == args.size()) refuse("no command (see bbsdata --help)");
  // help COMMAND is COMMAND --help (and help --help the help of help itself).
  if (args[i] == "help") {
    if (i + 1 == args.size()) {
      printHelp();
      return kDone;
    }
    if (!isHelp(args[i + 1])) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      args.push_back("--help");
    }
  }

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
  const auto optionsEnd = std::find(args.begin() + i, args.end(), "--");
  const bool helpAsked = std::any_of(args.begin() + i, optionsEnd, isHelp);
  if (!command) {
    // users --help lists the group; users lsit --help is an unknown command.
    if (helpAsked && !group.empty() && (i + 1 == args.size() || isHelp(args[i + 1]))) {
      printGroupHelp(group);
      return kDone;
    }
    refuseUnknown(args, i, group);
  }
  if (helpAsked || !command->run) {  // help alone has no run of its own
    printCommandHelp(*command);
    return kDone;
  }

  Invocation in;
  bool optionsDone = false;
  for (std::size_t k = i + used; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && isOptionWord(a)) {
      const std::string name = a.substr(0, a.find('='));
      if (std::find(command->flags.begin(), command->flags.end(), name) != command->flags.end()) {
        if (name != a) refuse(std::string(command->words) + ": " + name + " takes no value");
        in.options[name] = "";
        continue;
      }
      bool known = false;
      for (const std::string& option : command->options) {
        std::string value;
        if (takeOption(args, k, option, "", &value)) {
          in.options[option] = value;
          known = true;
          break;
        }
      }
      if (!known) refuse(std::string(command->words) + ": unknown option " + name);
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
  korva::showUtf8OnConsole();
  std::vector<std::string> args = korva::programArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const int status = korva::bbsdata::run(std::move(args));
  // A result that did not reach standard output is no result.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    korva::bbsdata::fail(korva::bbsdata::kDataFailure, "unable to write the results to standard output");
  return status;
}
