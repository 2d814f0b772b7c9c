/*
 * Turns command-line text into checked values and reports trouble with it. A parser that meets bad
 * text calls refuse, which goes through fail and warn and ends the process, so callers use what a
 * parser returns without testing it. Messages pass through oneLine on their way out, so a quoted
 * argument cannot break the line.
 */
#include "bbsdata/cli.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/cp437.hpp"

namespace korva::bbsdata {

void warn(const std::string& message) {
  // Flushed first, so that results already printed come before the message when both streams share
  // one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "bbsdata: %s\n", oneLine(message).c_str());
}

void fail(Status status, const std::string& message) {
  warn(message);
  std::exit(status);
}

std::string oneLine(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // U+0080 to U+009F are control characters too.
    if (const std::optional<char32_t> c = nextUtf8(text, i); c && *c >= 0x20 && *c != 0x7F && (*c < 0x80 || *c >= 0xA0)) {
      out.append(text, at, i - at);
      continue;
    }
    // nextUtf8 may have passed a whole character that the test then turned down, so the scan goes
    // back to the byte after its first: U+0085, bytes C2 85, comes out as \xC2\x85.
    i = at + 1;
    const auto b = static_cast<unsigned char>(text[at]);
    if (b == '\n') out += "\\n";
    else if (b == '\r') out += "\\r";
    else if (b == '\t') out += "\\t";
    else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    }
  }
  return out;
}

std::int64_t parseNumber(std::string_view text, std::string_view what, std::int64_t lo, std::int64_t hi) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  const std::string quoted = std::string(what) + ": \"" + std::string(text) + "\"";
  if (text.empty() || ptr != end || error == std::errc::invalid_argument)
    refuse(quoted + " is not a number");
  // An overflow leaves value at 0, which may lie between lo and hi, so the error is tested as well
  // as the bounds.
  if (error == std::errc::result_out_of_range || value < lo || value > hi)
    refuse(quoted + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
  return value;
}

std::int16_t conferenceArgument(std::string_view text, std::int16_t lowest) {
  return static_cast<std::int16_t>(parseNumber(text, "CONF", lowest, INT16_MAX));
}

std::string codePageText(std::string_view utf8, std::string_view what, std::size_t width) {
  std::size_t badAt = 0;
  const auto bytes = utf8ToCp437(utf8, &badAt);
  if (!bytes) {
    std::size_t end = badAt + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    refuse(std::string(what) + ": \"" + std::string(utf8.substr(badAt, end - badAt)) +
           "\" is not in the DOS code page (or not UTF-8)");
  }
  // Counts converted bytes, not UTF-8 ones: a width of 26 takes 25 characters, accented or not.
  // The width must be at least 1, as the subtraction is unsigned.
  if (bytes->size() > width - 1)
    refuse(std::string(what) + ": \"" + std::string(utf8) + "\" is longer than its " +
           std::to_string(width - 1) + " characters");
  return *bytes;
}

std::string shown(std::string_view bytes) { return cp437ToUtf8(bytes); }

}  // namespace korva::bbsdata
