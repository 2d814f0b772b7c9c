// ring pending, get, put, put-string, drain: the byte rings of WHOSON.DAT.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "datafiles/instances.hpp"
#include "messages/whos_on_ring.hpp"

namespace korva::bbsdata {

namespace {

// The bounds given to parseNumber are what keep the cast lossless: 32767 is the largest
// std::int16_t, while 32768 would turn into -32768.
std::int16_t ringRecord(const std::string& text) {
  return static_cast<std::int16_t>(parseNumber(text, "RECORD", 1, 32767));
}

// The commands parse their numbers and text before calling this, so arguments are dealt with while
// no data file is open yet.
void openRing() {
  openBbs();
  openOrFail(whosOnFile, openWhosOn);
}

int ringPendingCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  openRing();
  const std::int16_t pending = ringPending(whosOnFile, record);
  std::printf("%d\n", pending);
  return pending ? kDone : kNotFound;
}

int ringGetCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  openRing();
  // The result is wider than a byte so that -1 can mean an empty ring and still differ from a
  // stored 255.
  const std::int16_t b = ringGet(whosOnFile, record);
  if (b == -1) fail(kNotFound, "nothing pending in the ring of record " + in.positional[0]);
  std::printf("%d\n", b);
  return kDone;
}

int ringPutCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  const auto byte = static_cast<std::uint16_t>(parseNumber(in.positional[1], "BYTE", 0, 255));
  openRing();
  if (ringPut(whosOnFile, record, byte) != 1) fail(kNotFound, "the ring of record " + in.positional[0] + " is full");
  return kDone;
}

int ringPutStringCommand(const Invocation& in) {
  const std::int16_t record = ringRecord(in.positional[0]);
  // The limit comes from the argument, not from the ring: "é" takes two bytes in UTF-8 and one in
  // code page 437, so the converted text fits. Cutting it to the room left is up to ringPutString.
  const std::string text = codePageText(in.positional[1], "TEXT", in.positional[1].size() + 1);
  openRing();
  const std::size_t stored = ringPutString(whosOnFile, record, text);
  // Printed before the check, so a caller learns the count even when the ring fills up. With 10
  // bytes and room for 4 this prints 4, then fails with "4 of 10 bytes stored". Both numbers count
  // code page bytes, not those of the UTF-8 argument.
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
  // Only -1 ends the loop, so a zero byte is drained like the others. An empty ring writes nothing
  // and still ends with kDone, unlike ring get.
  for (std::int16_t b; (b = ringGet(whosOnFile, record)) != -1;) bytes += static_cast<char>(b);
  // fwrite may do no more than fill the stdio buffer; the flush brings out a write error, such as
  // a full disk, while the status can still report it.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
    fail(kDataFailure, "unable to write the drained bytes to standard output");
  return kDone;
}

}  // namespace

// The handlers index positional without checking its size, so minArgs must not drop below what
// each one reads.
const std::vector<Command>& ringCommands() {
  static const std::vector<Command> commands = {
      {.words = "ring pending",
       .synopsis = "RECORD",
       .summary = "1 when bytes are pending in the ring of a WHOSON.DAT record (status 0), else 0 (1)",
       .minArgs = 1, .maxArgs = 1, .run = ringPendingCommand},
      {.words = "ring get",
       .synopsis = "RECORD",
       .summary = "takes the next pending byte and prints it (0 to 255)",
       .minArgs = 1, .maxArgs = 1, .run = ringGetCommand},
      {.words = "ring put",
       .synopsis = "RECORD BYTE",
       .summary = "puts one byte (0 to 255) into the ring",
       .minArgs = 2, .maxArgs = 2, .run = ringPutCommand},
      {.words = "ring put-string",
       .synopsis = "RECORD TEXT",
       .summary = "puts the text (UTF-8, stored in the DOS code page); prints the bytes stored",
       .details = "When the ring fills up, the rest of the text is dropped and the status is 1.\n",
       .minArgs = 2, .maxArgs = 2, .run = ringPutStringCommand},
      {.words = "ring drain",
       .synopsis = "RECORD",
       .summary = "takes every pending byte and writes it to standard output as it stands",
       .minArgs = 1, .maxArgs = 1, .run = ringDrainCommand},
  };
  return commands;
}

}  // namespace korva::bbsdata
