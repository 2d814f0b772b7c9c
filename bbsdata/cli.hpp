// The command line of bbsdata: commands, their options and arguments, exit statuses.
// Every argument is checked before any file is touched: a refusal ends the program
// with status 2 at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korva::bbsdata {

enum Status : int {
  kDone = 0,         // done, or found
  kNotFound = 1,     // not found, or a check that found faults
  kBadInput = 2,     // a usage error or bad input; no record written
  kDataFailure = 3,  // an open or a transfer of a data file failed
};

// One command's arguments once its words ("users add") are taken off.
struct Invocation {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--alias" -> its value; a flag given -> ""

  bool has(const std::string& option) const { return options.count(option) != 0; }
};

// A row of a command table, written with designated initialisers: every row gives its
// words and summary, and what else it leaves out is empty.
struct Command {
  const char* words;          // "users add"
  const char* synopsis = "";  // "NAME [--alias T] ..."
  const char* summary;        // one line
  const char* details = "";   // further lines of its --help
  std::vector<std::string> options = {};  // the options it takes, each with a value
  std::size_t minArgs = 0, maxArgs = 0;   // how many arguments follow the words
  int (*run)(const Invocation&) = nullptr;  // none for help, which the command line answers
  std::vector<std::string> flags = {};    // the options it takes without a value ("--repair")
};

// Prints "bbsdata: <message>" on standard error, as one line (oneLine), and ends
// with the status.
[[noreturn]] void fail(Status status, const std::string& message);

// Prints "bbsdata: <message>" on standard error, as one line, and goes on.
void warn(const std::string& message);

// The text with every control character, and every byte that is not part of UTF-8,
// written as an escape ("\n", "\x1B"), so that it shows as one line.
std::string oneLine(std::string_view text);
[[noreturn]] inline void refuse(const std::string& message) { fail(kBadInput, message); }

// A decimal integer from lo to hi; `what` names the argument in the refusal.
std::int64_t parseNumber(std::string_view text, std::string_view what, std::int64_t lo, std::int64_t hi);

// CONF, a conference number from `lowest` to 32767. The tally commands take any 16-bit
// number (tested against MCONF.DAT once it is open), the headers commands any that can
// name an M%04d.HDR (0 up).
std::int16_t conferenceArgument(std::string_view text, std::int16_t lowest);

// UTF-8 text as code-page bytes for a field of `width` bytes (at most width - 1
// characters); refused, naming `what`, when a character is missing from the code page
// or the text is too long.
std::string codePageText(std::string_view utf8, std::string_view what, std::size_t width);

// The code page's bytes as UTF-8, for output.
std::string shown(std::string_view bytes);

}  // namespace korva::bbsdata
