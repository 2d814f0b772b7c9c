// headers find, from, match: the message headers of a conference.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/header_search.hpp"

namespace korva::bbsdata {

namespace {

// Opens the conference's header file; a conference without one has no headers.
void openHeaders(std::int16_t conference) {
  // Tested first so that a conference without the file ends as not found, status 1, and not as a
  // failed open.
  const std::string path = messageFilePath(conference, "HDR");
  if (!fileExists(path))
    fail(kNotFound, "conference " + std::to_string(conference) + " has no header file " + shownPath(path));
  // Leaves headerFile open on this conference for the search that the caller runs next.
  openOrFail(headerFile, [&](RecordFile<MessageHeader>& file) { openMessageHeaders(file, conference); });
}

// A record of -1 is how the searches report no match, and it ends the command with status 1.
// `what` completes the message, as in "no header numbered 12 or above".
int printRecord(std::int16_t record, const std::string& what) {
  if (record == -1) fail(kNotFound, "no header " + what);
  std::printf("%d\n", record);
  return kDone;
}

// Takes the whole signed 32-bit range, negatives included, so the cast loses nothing; 2147483648
// is refused.
std::int32_t messageNumber(const std::string& text) {
  return static_cast<std::int32_t>(parseNumber(text, "NUMBER", INT32_MIN, INT32_MAX));
}

// Both arguments are parsed before openBbs, so a bad one is refused with no file touched. The
// header file comes after the BBS is open, and the search last. What is printed is the record's
// place in the file, not the message number.
int headersFind(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0], 0);
  const std::int32_t number = messageNumber(in.positional[1]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeader(headerFile, number), "numbered " + in.positional[1]);
}

// Differs from headersFind in the search alone: where the file holds 10 and 20, asking for 15
// gives the record of 20.
int headersFrom(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0], 0);
  const std::int32_t number = messageNumber(in.positional[1]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeaderFrom(headerFile, number), "numbered " + in.positional[1] + " or above");
}

int headersMatch(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0], 0);
  // Parsed as a 64-bit number, so values above 2147483647 get through to the unsigned cast.
  const auto value = static_cast<std::uint32_t>(parseNumber(in.positional[1], "VALUE", 0, UINT32_MAX));
  const std::int32_t number = messageNumber(in.positional[2]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeaderMatching(headerFile, value, number),
                     "numbered " + in.positional[2] + " or above matching " + in.positional[1]);
}

}  // namespace

// minArgs equals the highest index each function reads plus one, so it must rise with any further
// positional argument a function uses without testing for it.
const std::vector<Command>& headersCommands() {
  static const std::vector<Command> commands = {
      {.words = "headers find",
       .synopsis = "CONF NUMBER",
       .summary = "the record of the header numbered NUMBER in MWORK/M%04d.HDR",
       .minArgs = 2, .maxArgs = 2, .run = headersFind},
      {.words = "headers from",
       .synopsis = "CONF NUMBER",
       .summary = "the record of the header numbered NUMBER, else of the first above it",
       .minArgs = 2, .maxArgs = 2, .run = headersFrom},
      {.words = "headers match",
       .synopsis = "CONF VALUE NUMBER",
       .summary = "the first record from NUMBER on whose match value is VALUE (0 to 4294967295)",
       .minArgs = 3, .maxArgs = 3, .run = headersMatch},
  };
  return commands;
}

}  // namespace korva::bbsdata
