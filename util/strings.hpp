// In-place clean-ups of NUL-terminated byte strings. Each returns the string it was
// given; the string keeps its address.
#pragma once

#include <string>
#include <string_view>

namespace korva {

// The letters a to z upper-cased; every other byte, also above 0x7F, stays as it is.
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with the letters a to z upper-cased: how the system folds names and shows paths.
std::string upperCased(std::string_view text);

// `text` up to its first NUL, as every text of the system ends there.
std::string_view untilNul(std::string_view text);

// Removes one LF at the end, if there is one; a CR before it stays.
char* stripNewline(char* string);

// Removes the blanks (byte 32) at both ends; tabs and other white space stay.
char* trimBlanks(char* string);

// Upper-cases the first byte of every word and lower-cases the rest. Only blanks
// separate words, and only the ASCII letters change.
char* properCase(char* string);

}  // namespace korva
