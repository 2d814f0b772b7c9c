/*
 * Edits byte strings within their own buffer, which works because no clean-up ever lengthens the
 * text; the view helpers leave their input unchanged.
 */
#include "util/strings.hpp"

#include <cstring>

namespace korva {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// Without a NUL, find gives npos and substr clamps it, so the whole view comes back.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

char* stripNewline(char* string) {
  const std::size_t length = std::strlen(string);
  if (length > 0 && string[length - 1] == '\n') string[length - 1] = 0;
  return string;
}

char* trimBlanks(char* string) {
  // Trailing blanks go first, so an all-blank string is already empty when leading ones are
  // counted. "  two words  " shrinks from 13 to 11, then 10 bytes move.
  std::size_t length = std::strlen(string);
  while (length > 0 && string[length - 1] == ' ') string[--length] = 0;
  std::size_t leading = 0;
  while (string[leading] == ' ') ++leading;
  // The rest moves to the start with its NUL.
  if (leading > 0) std::memmove(string, string + leading, length - leading + 1);
  return string;
}

char* properCase(char* string) {
  bool inWord = false;
  for (char* c = string; *c; ++c) {
    if (*c == ' ') {
      inWord = false;
    } else {
      *c = inWord ? lowerAscii(*c) : upperAscii(*c);
      inWord = true;
    }
  }
  return string;
}

}  // namespace korva
