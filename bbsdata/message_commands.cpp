// headers find, from, match; ring pending, get, put, put-string, drain.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/header_search.hpp"
#include "messages/whos_on_ring.hpp"

namespace korva::bbsdata {

namespace {

// Opens the conference's header file; a conference without one has no headers.
void openHeaders(std::int16_t conference) {
  const std::string path = messageFilePath(conference, "HDR");
  // Tested before opening, so that a conference without headers ends as not found, with the path
  // in the message, and not as a failure to open.
  if (!fileExists(path))
    fail(kNotFound, "conference " + std::to_string(conference) + " has no header file " + shownPath(path));
  // The lambda carries the conference number along, since openOrFail hands its opener nothing but
  // the file.
  openOrFail(headerFile, [&](RecordFile<MessageHeader>& file) { openMessageHeaders(file, conference); });
}

// The searches return -1 for no match. Any other value is the record number, printed alone on its
// line so that a script can read it. The caller's words complete the message: "no header numbered
// 7 or above".
int printRecord(std::int16_t record, const std::string& what) {
  if (record == -1) fail(kNotFound, "no header " + what);
  std::printf("%d\n", record);
  return kDone;
}

// The range ends at the largest 16-bit signed value, so the cast loses nothing; a larger number is
// refused and does not wrap round.
std::int16_t conferenceArgument(const std::string& text) {
  return static_cast<std::int16_t>(parseNumber(text, "CONF", 0, 32767));
}

// Negative numbers are accepted as well. They get this far because the command line takes a word
// like -5 for an argument and not for an option.
std::int32_t messageNumber(const std::string& text) {
  return static_cast<std::int32_t>(parseNumber(text, "NUMBER", INT32_MIN, INT32_MAX));
}

// Both arguments are parsed before the BBS is opened, so a mistyped number is refused without
// touching any file. The other commands here keep the same order.
int headersFind(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0]);
  const std::int32_t number = messageNumber(in.positional[1]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeader(headerFile, number), "numbered " + in.positional[1]);
}

int headersFrom(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0]);
  const std::int32_t number = messageNumber(in.positional[1]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeaderFrom(headerFile, number), "numbered " + in.positional[1] + " or above");
}

// The match value uses all 32 bits without a sign, unlike the message number, so values above
// 2147483647 keep their meaning.
int headersMatch(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0]);
  const auto value = static_cast<std::uint32_t>(parseNumber(in.positional[1], "VALUE", 0, UINT32_MAX));
  const std::int32_t number = messageNumber(in.positional[2]);
  openBbs();
  openHeaders(conference);
  return printRecord(findHeaderMatching(headerFile, value, number),
                     "numbered " + in.positional[2] + " or above matching " + in.positional[1]);
}

// Records are counted from 1, so 0 is refused.
std::int16_t ringRecord(const std::string& text) {
  return static_cast<std::int16_t>(parseNumber(text, "RECORD", 1, 32767));
}

// The data directories must be opened before WHOSON.DAT, which every ring command then reaches
// through the shared whosOnFile.
void openRing() {
  openBbs();
  openOrFail(whosOnFile, openWhosOn);
}

int ringPendingCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  openRing();
  const std::int16_t pending = ringPending(whosOnFile, record);
  std::printf("%d\n", pending);
  // The status repeats the printed digit for use in a shell condition. An empty ring is an answer
  // here and not an error, so it prints 0 and gives no message.
  return pending ? kDone : kNotFound;
}

int ringGetCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  openRing();
  const std::int16_t b = ringGet(whosOnFile, record);
  // The result is wider than a byte so that -1 can mean an empty ring; a stored byte of 255 comes
  // back as 255 and is not mistaken for it.
  if (b == -1) fail(kNotFound, "nothing pending in the ring of record " + in.positional[0]);
  std::printf("%d\n", b);
  return kDone;
}

int ringPutCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  const auto byte = static_cast<std::uint16_t>(parseNumber(in.positional[1], "BYTE", 0, 255));
  openRing();
  // ringPut reports a stored byte with 1; anything else is answered as a full ring.
  if (ringPut(whosOnFile, record, byte) != 1) fail(kNotFound, "the ring of record " + in.positional[0] + " is full");
  return kDone;
}

int ringPutStringCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  const std::string text = codePageText(in.positional[1], "TEXT", in.positional[1].size() + 1);
  openRing();
  const std::size_t stored = ringPutString(whosOnFile, record, text);
  // The count is printed before the check, so a caller learns how much went in even when the
  // command fails. Both numbers count bytes after the conversion: the ö of Malmö takes two bytes
  // in UTF-8 but one in a DOS code page that has it. With 10 of 12 bytes stored, 10 is printed and
  // the status is 1.
  std::printf("%zu\n", stored);
  if (stored < text.size())
    fail(kNotFound, "the ring of record " + in.positional[0] + " is full: " + std::to_string(stored) + " of " +
                        std::to_string(text.size()) + " bytes stored");
  return kDone;
}

int ringDrainCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  openRing();
  std::string bytes;
  // Each ringGet removes the byte it returns, so the ring is already empty when the output begins.
  // A ring with nothing pending writes nothing and still ends as done, unlike ring get.
  for (std::int16_t b; (b = ringGet(whosOnFile, record)) != -1;) bytes += static_cast<char>(b);
  // The bytes may include zeros, which fwrite passes on where a string format would stop. Flushing
  // here lets a failed write be reported as lost drained bytes.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
    fail(kDataFailure, "unable to write the drained bytes to standard output");
  return kDone;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so pointers to its
// entries stay valid. The fields are given by position: the two numbers before each handler are
// the fewest and the most arguments, checked before the handler runs, which is why the handlers
// index positional without a test of their own.
const std::vector<Command>& messageCommands() {
  static const std::vector<Command> commands = {
      {"headers find", "CONF NUMBER", "the record of the header numbered NUMBER in MWORK/M%04d.HDR", "", {}, 2, 2,
       headersFind},
      {"headers from", "CONF NUMBER", "the record of the header numbered NUMBER, else of the first above it", "", {},
       2, 2, headersFrom},
      {"headers match", "CONF VALUE NUMBER",
       "the first record from NUMBER on whose match value is VALUE (0 to 4294967295)", "", {}, 3, 3, headersMatch},
      {"ring pending", "RECORD", "1 when bytes are pending in the ring of a WHOSON.DAT record (status 0), else 0 (1)",
       "", {}, 1, 1, ringPendingCommand},
      {"ring get", "RECORD", "takes the next pending byte and prints it (0 to 255)", "", {}, 1, 1, ringGetCommand},
      {"ring put", "RECORD BYTE", "puts one byte (0 to 255) into the ring", "", {}, 2, 2, ringPutCommand},
      {"ring put-string", "RECORD TEXT", "puts the text (UTF-8, stored in the DOS code page); prints the bytes stored",
       "When the ring fills up, the rest of the text is dropped and the status is 1.\n", {}, 2, 2,
       ringPutStringCommand},
      {"ring drain", "RECORD", "takes every pending byte and writes it to standard output as it stands", "", {}, 1, 1,
       ringDrainCommand},
  };
  return commands;
}

}  // namespace korva::bbsdata
