// The manual pages and the bash completion, made at build time, against what the
// programs' --help says.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

#ifdef KORVA_MANUAL_DIR
// The directory the build wrote the pages into. The macro is defined only where they were made;
// otherwise the name is empty and both tests skip themselves.
const std::string kManual = KORVA_MANUAL_DIR;
#else
const std::string kManual;
#endif

// The status check does not stop the test: the output is returned even after a failure, and the
// program's error text goes into the report.
std::string helpOf(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::ProgramResult r = testing::runProgram(argv, ".");
  EXPECT_EQ(r.status, 0) << r.errors;
  return r.output;
}

// The text a reader of the page sees, its white space folded: font changes and
// escapes taken out, requests dropped.
std::string pageText(const std::string& page) {
  std::string text;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Only the words of a heading are kept, and each line is joined to the next by a blank. So
    // ".SH NAME" and the line below it become one text that starts "NAME bbsdata", which the tests
    // look for.
    if (line.rfind(".SH ", 0) == 0) line = line.substr(4);  // a heading stays
    else if (!line.empty() && line[0] == '.') continue;
    text += line + " ";
  }
  // The backslash escape is undone last. Done earlier, a backslash restored from the text could
  // join the letters after it and be taken for a font change.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\fB", ""}, {"\\fR", ""}, {"\\fI", ""},
                                 {"\\&", ""}, {"\\-", "-"}, {"\\e", "\\"}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// Runs of white space shrink to one blank first, so removing a single blank at each end is enough:
// "  a   b  " becomes "a b".
std::string folded(const std::string& text) {
  return std::regex_replace(std::regex_replace(text, std::regex("\\s+"), " "), std::regex("^ | $"), "");
}

// Every paragraph of the help stands in the page.
void expectInPage(const std::string& page, const std::string& help, const std::string& what) {
  // getline splits at a single character only, so each blank line is first turned into a form feed
  // to serve as the separator.
  std::istringstream paragraphs(std::regex_replace(help, std::regex("\n\n"), "\f"));
  for (std::string p; std::getline(paragraphs, p, '\f');) {
    std::istringstream lines(p);
    // The comparison goes line by line, because the page fills its lines anew and keeps no line
    // breaks of the help. pageText has folded the page's white space, so the help line is folded
    // the same way.
    for (std::string line; std::getline(lines, line);) {
      // The usage, the purpose and the exit status have headings of their own in a page.
      if (line.rfind("Usage: ", 0) == 0 || line.rfind("Exit status: ", 0) == 0 || line == "Commands:" ||
          line.rfind("bbsdata: ", 0) == 0 || line.rfind("KORVA ", 0) == 0)
        continue;
      EXPECT_NE(page.find(folded(line)), std::string::npos) << what << ": " << line;
    }
  }
}

TEST(ManualTest, TheManualPagesSayWhatTheHelpSays) {
  if (kManual.empty()) GTEST_SKIP() << "the manual pages are made only where the build runs its own programs";
  const std::string bbsdata = pageText(testing::readFile(kManual + "/bbsdata.1"));
  const std::string all = helpOf(BBSDATA_BINARY, {"--help"});
  expectInPage(bbsdata, all, "bbsdata --help");
  // Every command's own help, each word of it.
  std::istringstream lines(all);
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    // A command's line in the help is indented by at least two but fewer than six blanks. Deeper
    // lines continue a text, and a dash in the third column marks an option.
    if (line.rfind("  ", 0) != 0 || line.rfind("      ", 0) == 0 || line[2] == '-') continue;
    std::vector<std::string> words;
    std::istringstream usage(line);
    // The command's words are the lower-case ones at the start; an argument such as CONF or
    // [DIR...] ends them. "headers find CONF NUMBER" gives headers and find.
    for (std::string w; usage >> w && std::islower(static_cast<unsigned char>(w[0]));) words.push_back(w);
    words.push_back("--help");
    const std::string help = helpOf(BBSDATA_BINARY, words);
    // The text up to the first blank line is left out, and the comparison starts with the
    // paragraph after it.
    expectInPage(bbsdata, help.substr(help.find("\n\n") + 2), line);
    ++commands;
  }
  // Guards the loop itself: if the layout of the help changed and no line were recognised as a
  // command, every check above would pass without having compared anything.
  EXPECT_GE(commands, 30);
  EXPECT_NE(bbsdata.find("NAME bbsdata - the data files of a multi-node BBS at a sysop's command line"),
            std::string::npos);
  EXPECT_NE(bbsdata.find("SYNOPSIS bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]"), std::string::npos);
  EXPECT_NE(bbsdata.find("EXIT STATUS 0 done or found, 1 not found"), std::string::npos);

  const std::string korva = pageText(testing::readFile(kManual + "/korva.1"));
  const std::string korvaHelp = helpOf(KORVA_BINARY, {"--help"});
  expectInPage(korva, korvaHelp, "korva --help");
  EXPECT_NE(korva.find("NAME korva - lists the users of a BBS"), std::string::npos);
  EXPECT_NE(korva.find("SYNOPSIS korva PathToMainNode"), std::string::npos);
  EXPECT_NE(korva.find("EXIT STATUS 0 when USER.LST was written, 1 on any failure."), std::string::npos);
}

// What bash offers for the words typed so far (the last one being completed).
std::set<std::string> offered(const std::vector<std::string>& typed) {
  // Each word is put in single quotes for bash, so a blank or an empty word survives, but a typed
  // word must not contain a single quote.
  std::string words = "bbsdata";
  for (const std::string& w : typed) words += " '" + w + "'";
  // COMP_WORDS[0] is the program's name, so the number of typed words is also the index of the
  // last one. For -m /srv/bbs users s, COMP_CWORD is 4, the word to complete is s and the one
  // before it is users.
  const std::string script = "source '" + kManual + "/bbsdata.bash'; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(typed.size()) +
                             "; _bbsdata; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const testing::ProgramResult r = testing::runProgram({"/bin/bash", "-c", script}, ".");
  EXPECT_EQ(r.status, 0) << r.errors;
  std::set<std::string> out;
  std::istringstream lines(r.output);
  // With nothing to offer, printf still prints one empty line; it is dropped, so the set comes
  // back empty.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(CompletionTest, BashOffersTheCommandsAndOptionsTheHelpNames) {
  if (kManual.empty()) GTEST_SKIP() << "the completion is made only where the build runs its own programs";
#ifdef _WIN32
  GTEST_SKIP() << "bash completion is a Linux matter";
#endif
  using Set = std::set<std::string>;
  EXPECT_EQ(offered({"us"}), Set{"users"});
  // The option and its directory are stepped over, which leaves users as the only word; its
  // commands are then narrowed to those that begin with s.
  EXPECT_EQ(offered({"-m", "/srv/bbs", "users", "s"}), (Set{"set", "show"}));
  EXPECT_EQ(offered({"conference", ""}), (Set{"add", "list"}));
  EXPECT_EQ(offered({"node", ""}), (Set{"add", "list"}));
  EXPECT_EQ(offered({"help", "ta"}), Set{"tally"});
  EXPECT_EQ(offered({"help", "tally", "adj"}), (Set{"adjust", "adjust-all"}));
  // Malmö belongs to --city and is skipped, while Bob counts as an argument, so the words still
  // match the pattern of users add.
  EXPECT_EQ(offered({"users", "add", "Bob", "--city", "Malmö", "--ph"}), Set{"--phone"});
  EXPECT_EQ(offered({"users", "list", "--f"}), Set{"--format"});
  EXPECT_EQ(offered({"--ver"}), Set{"--version"});
  // After -- the completion falls back to file names in the working directory, whose contents
  // vary, so only the absence of an option is checked.
  EXPECT_EQ(offered({"users", "add", "--", "-"}).count("--alias"), 0u);  // after --, no options

  // Every command the help lists is offered word by word, with every option its help names.
  std::istringstream lines(helpOf(BBSDATA_BINARY, {"--help"}));
  const Set first = offered({""});
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0 || line.rfind("      ", 0) == 0 || line[2] == '-') continue;
    std::vector<std::string> words;
    std::istringstream usage(line);
    for (std::string w; usage >> w && std::islower(static_cast<unsigned char>(w[0]));) words.push_back(w);
    EXPECT_EQ(first.count(words[0]), 1u) << line;
    if (words.size() > 1) {
      EXPECT_EQ(offered({words[0], ""}).count(words[1]), 1u) << line;
    }
    if (words[0] == "help") continue;  // after help come the commands
    std::vector<std::string> typed = words;
    // A lone dash as the word being completed asks for every option of the command.
    typed.push_back("-");
    const Set options = offered(typed);
    words.push_back("--help");
    const std::string help = helpOf(BBSDATA_BINARY, words);
    // An option counts only at the start, after a blank or after an opening bracket, as in
    // "[--city"; dashes inside a word are passed over. The second group is the option without the
    // character before it.
    const std::regex option("(^|[ \\[])(--[a-z0-9-]+)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
      EXPECT_EQ(options.count((*it)[2]), 1u) << line << ": " << (*it)[2];
  }
}

}  // namespace
}  // namespace korva
