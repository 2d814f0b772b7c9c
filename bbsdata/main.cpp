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

// The command line as run() takes it apart.
struct CommandLine {
  std::vector<std::string> args;
  std::size_t at = 0;  // where the command's words begin
  std::string mainDir = ".", nodeDir = ".";
};

// Takes the options before the command (-m, -n); true when one of them is answered
// at once (--help, --version). An unknown option, and a line without a command, are
// refused.
bool answerGlobalOptions(CommandLine& line) {
  const std::vector<std::string>& args = line.args;
  std::size_t& i = line.at;
  for (; i < args.size() && isOptionWord(args[i]); ++i) {
    if (takeOption(args, i, "--main", "-m", &line.mainDir) || takeOption(args, i, "--node", "-n", &line.nodeDir))
      continue;
    if (isHelp(args[i])) {
      printHelp();
      return true;
    }
    if (args[i] == "--version") {
      std::printf("bbsdata %s\n", KORVA_VERSION);
      return true;
    }
    refuse("unknown option " + args[i] + " (see bbsdata --help)");
  }
  if (i == args.size()) refuse("no command (see bbsdata --help)");
  return false;
}

// help alone is the whole help, answered here; help COMMAND is COMMAND --help (and
// help --help the help of help itself).
bool answerHelpWord(CommandLine& line) {
  std::vector<std::string>& args = line.args;
  if (args[line.at] != "help") return false;
  if (line.at + 1 == args.size()) {
    printHelp();
    return true;
  }
  if (!isHelp(args[line.at + 1])) {
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(line.at));
    args.push_back("--help");
  }
  return false;
}

// The longest command whose words begin the rest of the line, and the group its first
// word names (every command of that first word).
struct Match {
  const Command* command = nullptr;
  std::size_t used = 0;  // its words
  std::vector<const Command*> group;
};

Match matchCommand(const CommandLine& line) {
  const std::vector<std::string>& args = line.args;
  Match m;
  for (const Command* c : allCommands()) {
    const std::vector<std::string> words = wordsOf(c->words);
    if (args[line.at] == words[0]) m.group.push_back(c);
    if (line.at + words.size() > args.size() || !std::equal(words.begin(), words.end(), args.begin() + line.at))
      continue;
    if (words.size() > m.used) m.command = c, m.used = words.size();
  }
  return m;
}

// The help asked for (--help or -h before a lone --), or that help itself gives: true
// when printed. The words of a group alone with --help list the group; words that name
// no command are refused, with what may have been meant.
bool answerHelp(const CommandLine& line, const Match& m) {
  const std::vector<std::string>& args = line.args;
  const auto optionsEnd = std::find(args.begin() + line.at, args.end(), "--");
  const bool helpAsked = std::any_of(args.begin() + line.at, optionsEnd, isHelp);
  if (!m.command) {
    // users --help lists the group; users lsit --help is an unknown command.
    if (helpAsked && !m.group.empty() && (line.at + 1 == args.size() || isHelp(args[line.at + 1]))) {
      printGroupHelp(m.group);
      return true;
    }
    refuseUnknown(args, line.at, m.group);
  }
  if (helpAsked || !m.command->run) {  // help alone has no run of its own
    printCommandHelp(*m.command);
    return true;
  }
  return false;
}

// Takes the option word at args[k] (and its value) into `in`; an option the command
// does not take is refused.
void takeCommandOption(const Command& command, const std::vector<std::string>& args, std::size_t& k,
                       Invocation& in) {
  const std::string& a = args[k];
  const std::string name = a.substr(0, a.find('='));
  if (std::find(command.flags.begin(), command.flags.end(), name) != command.flags.end()) {
    if (name != a) refuse(std::string(command.words) + ": " + name + " takes no value");
    in.options[name] = "";
    return;
  }
  for (const std::string& option : command.options) {
    std::string value;
    if (takeOption(args, k, option, "", &value)) {
      in.options[option] = value;
      return;
    }
  }
  refuse(std::string(command.words) + ": unknown option " + name);
}

// The command's options and arguments, from args[first] on; after a lone -- every word
// is an argument. Refused when their number is not one the command takes.
Invocation invocationOf(const Command& command, const std::vector<std::string>& args, std::size_t first) {
  Invocation in;
  bool optionsDone = false;
  for (std::size_t k = first; k < args.size(); ++k) {
    if (!optionsDone && args[k] == "--") optionsDone = true;
    else if (!optionsDone && isOptionWord(args[k])) takeCommandOption(command, args, k, in);
    else in.positional.push_back(args[k]);
  }
  if (in.positional.size() < command.minArgs || in.positional.size() > command.maxArgs)
    refuse("usage: bbsdata " + usageOf(command));
  return in;
}

int run(std::vector<std::string> args) {
  CommandLine line{std::move(args)};
  if (answerGlobalOptions(line) || answerHelpWord(line)) return kDone;
  const Match match = matchCommand(line);
  if (answerHelp(line, match)) return kDone;
  const Invocation in = invocationOf(*match.command, line.args, line.at + match.used);
  setDirectories(line.mainDir, line.nodeDir);
  return match.command->run(in);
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
