// In-place clean-ups of NUL-terminated byte strings. Each returns the string it was
// given; the string keeps its address.
#pragma once

namespace korva {

// Removes one LF at the end, if there is one; a CR before it stays.
char* stripNewline(char* string);

// Removes the blanks (byte 32) at both ends; tabs and other white space stay.
char* trimBlanks(char* string);

// Upper-cases the first byte of every word and lower-cases the rest. Only blanks
// separate words, and only the ASCII letters change.
char* properCase(char* string);

}  // namespace korva
