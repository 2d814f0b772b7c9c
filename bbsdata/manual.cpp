// bbsdata_manual OUTDIR: writes korva.1, bbsdata.1 and the bash completion of bbsdata
// (bbsdata.bash) from the programs' own help, at build time, so that they say what
// --help says.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/help.hpp"
#include "tool/user_list.hpp"

namespace korva::bbsdata {
namespace {

// Text as roff reads it: a backslash and a minus written out, and a line that would
// start with a request made plain.
std::string roff(std::string_view text) {
  // Text that goes through here may hold dots, quotes, backslashes and options in plain form. The
  // font changes and requests must be added around its result, never passed in, or their own
  // backslashes would be escaped and printed.
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // The \& prints nothing, but it keeps the dot or quote from being the first character of the
    // line, where roff would take the line for a request: ".br" becomes "\&.br".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    // Set from the input character, so the guard applies after each newline of the text as well as
    // at its very start.
    lineStart = c == '\n';
  }
  return out;
}

// A paragraph of the help as the page's text: its lines filled anew, but for the
// ones that start with blanks (a list of options), which stay lines of their own.
std::string paragraph(std::string_view text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    // The last line may lack its newline: find() then gives npos and min() cuts it to the end of
    // the text. start becomes size() + 1, which ends the loop. A text that does end in a newline
    // yields no extra empty line.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    out += roff(line) + "\n";
    // The break after an indented line keeps the following line from being filled onto it. An
    // empty line passes through as an empty line, which roff shows as a gap between paragraphs.
    if (!line.empty() && line[0] == ' ') out += ".br\n";
    start = end + 1;
  }
  return out;
}

// The title line and the NAME section both pages open with. The purpose is plain text and is
// escaped here; the name goes in as it is, so it must hold nothing roff would read specially.
std::string header(const char* name, const char* purpose) {
  std::string upper(name);
  // Only a to z are changed, by their distance of 32 in ASCII, so the result does not depend on
  // the locale.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return ".TH " + upper + " 1 \"\" \"korva " KORVA_VERSION "\" \"User Commands\"\n.SH NAME\n" + name + " \\- " +
         roff(purpose) + "\n";
}

// Builds the page from the same constants and command table that the help header declares, so a
// new command or option reaches the page without a change here.
std::string bbsdataPage() {
  std::string page = header("bbsdata", kPurpose);
  page += ".SH SYNOPSIS\n" + roff(kSynopsis) + "\n.SH DESCRIPTION\n" + paragraph(kDescription) + ".SH OPTIONS\n";
  for (const GlobalOption& o : kGlobalOptions) {
    // An empty short name or value means the option has none. With -m, --main and DIR the line
    // reads \fB\-m\fR, \fB\-\-main\fR \fIDIR\fR: names in bold, the value in italics.
    std::string names = *o.shortName ? std::string("\\fB") + roff(o.shortName) + "\\fR, " : "";
    names += std::string("\\fB") + roff(o.longName) + "\\fR";
    if (*o.value) names += std::string(" \\fI") + o.value + "\\fR";
    page += ".TP\n" + names + "\n" + paragraph(o.text);
  }
  page += ".SH COMMANDS\n";
  for (const Command* c : allCommands()) {
    page += ".TP\n\\fB" + roff(c->words) + "\\fR";
    if (*c->synopsis) page += " " + roff(c->synopsis);
    // The table's summaries carry no full stop, so it is added here; the details bring their own
    // punctuation.
    page += "\n" + paragraph(std::string(c->summary) + ".");
    if (*c->details) page += ".br\n" + paragraph(c->details);  // a line that starts with blanks stays a line
  }
  page += ".SH EXIT STATUS\n" + paragraph(kExitStatus) + ".SH SEE ALSO\n\\fBkorva\\fR(1)\n";
  return page;
}

std::string korvaPage() {
  std::string page = header("korva", kKorvaPurpose);
  page += ".SH SYNOPSIS\n" + roff(kKorvaSynopsis) + "\n.SH DESCRIPTION\n" + paragraph(kKorvaDescription);
  page += ".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthe help\n.TP\n\\fB\\-\\-version\\fR\nthe version\n";
  page += ".SH EXIT STATUS\n" + paragraph(kKorvaExitStatus) + ".SH SEE ALSO\n\\fBbbsdata\\fR(1)\n";
  return page;
}

// The set has already sorted the words and dropped the duplicates. The blanks between them are
// what compgen -W splits on, so no word may hold a blank itself.
std::string joined(const std::set<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The completion: the words typed so far, less the options and their values, name
// a group (its commands come next), a command (its options), or nothing yet.
std::string completion() {
  // valued gathers every option that takes a value, global or of some command; first gathers the
  // words a command line can begin with.
  std::set<std::string> valued, first;
  for (const GlobalOption& o : kGlobalOptions) {
    if (!*o.value) continue;
    valued.insert(o.longName);
    if (*o.shortName) valued.insert(o.shortName);
  }
  std::string cases;
  std::set<std::string> groups;
  for (const Command* c : allCommands()) {
    const std::vector<std::string> words = wordsOf(c->words);
    first.insert(words.front());
    // One set serves all commands, because the script skips options and their values before it
    // knows which command was typed. An option must therefore take a value in every command that
    // has it, or in none.
    valued.insert(c->options.begin(), c->options.end());
    std::set<std::string> options(c->options.begin(), c->options.end());
    options.insert(c->flags.begin(), c->flags.end());
    options.insert({"--help", "-h"});
    // Two patterns per command: its words alone, and its words with a blank and arguments after
    // them. The blank keeps "ring put" from also matching "ring put-string".
    cases += "    \"" + std::string(c->words) + "\" | \"" + c->words + " \"*) options=\"" + joined(options) + "\" ;;\n";
    if (words.size() > 1) groups.insert(words.front());
  }
  // A group's pattern is its bare word, so its commands are offered only until the second word is
  // complete. From then on the command's own pattern sets the options instead.
  for (const std::string& g : groups) {
    std::set<std::string> next;
    for (const Command* c : allCommands())
      if (wordsOf(c->words).front() == g) next.insert(wordsOf(c->words).back());
    cases += "    \"" + g + "\") commands=\"" + joined(next) + "\" ;;\n";
  }
  std::set<std::string> global;
  for (const GlobalOption& o : kGlobalOptions) {
    global.insert(o.longName);
    if (*o.shortName) global.insert(o.shortName);
  }
  // Joined with bars, the options form one pattern of a shell case, used both for the word before
  // the cursor and for the walk over the earlier words.
  std::string valuedPattern;
  for (const std::string& v : valued) valuedPattern += (valuedPattern.empty() ? "" : "|") + v;

  // In the first case the directory options stand before the general pattern, which names them
  // too: bash takes the first match, so they complete to directories and the others to files. The
  // walk steps over an option and its value by two words, and after -- it keeps every word.
  // options starts as the global ones and stays so until a command's pattern replaces it. After
  // help only commands are offered, never options or files.
  return "# bash completion of bbsdata, made from its help when it was built.\n"
         "_bbsdata() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  case $prev in\n"
         "    -m | --main | -n | --node) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
         "    " + valuedPattern + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  local words=\"\" i=1 ended=\"\"\n"
         "  while [ \"$i\" -lt \"$COMP_CWORD\" ]; do\n"
         "    local w=${COMP_WORDS[i]}\n"
         "    if [ -z \"$ended\" ]; then\n"
         "      case $w in\n"
         "        " + valuedPattern + ") i=$((i + 2)); continue ;;\n"
         "        --) ended=1 ;;\n"
         "        -?*) ;;\n"
         "        *) words=\"$words $w\" ;;\n"
         "      esac\n"
         "    else\n"
         "      words=\"$words $w\"\n"
         "    fi\n"
         "    i=$((i + 1))\n"
         "  done\n"
         "  words=${words# }\n"
         "  local helping=\"\"\n"
         "  case $words in help | \"help \"*) helping=1; words=${words#help}; words=${words# } ;; esac\n"
         "  local commands=\"\" options=\"" + joined(global) + "\"\n"
         "  case $words in\n"
         "    \"\") commands=\"" + joined(first) + "\" ;;\n" + cases +
         "  esac\n"
         "  if [ -n \"$helping\" ]; then\n"
         "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "  elif [ -z \"$ended\" ] && [ \"${cur:0:1}\" = - ]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  elif [ -n \"$commands\" ]; then\n"
         "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -F _bbsdata bbsdata\n";
}

// Binary mode keeps the newlines as they are on every platform. fclose comes first in the result
// so that the file is closed even after a short write, and its own status counts because buffered
// bytes may fail only then.
bool write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace
}  // namespace korva::bbsdata

// Status 2 is a wrong call, 1 a file that could not be written. The build that runs this sees
// either as a failure.
int main(int argc, char** argv) {
  using namespace korva::bbsdata;
  if (argc != 2) {
    std::fprintf(stderr, "usage: bbsdata_manual OUTDIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // The first failure stops the chain; files written before it stay. OUTDIR must exist already,
  // since fopen creates no directories.
  if (!write(dir + "korva.1", korvaPage()) || !write(dir + "bbsdata.1", bbsdataPage()) ||
      !write(dir + "bbsdata.bash", completion())) {
    std::fprintf(stderr, "bbsdata_manual: unable to write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
