// The hook through which an open that cannot succeed ends the program.
#pragma once

#include <cstdarg>
#include <string>

namespace korva {

// The text of a printf format and its arguments, of any length: for handlers of the hook.
std::string formatMessage(const char* format, std::va_list args);

// Messages are printf formats; the attribute lets the compiler check every call through the hook.
typedef void (*FatalHandler)(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Holds `reportFatal` from the start of the program; a caller may put its own in place.
extern FatalHandler fatalHandler;

// Prints the formatted text on standard output, without adding a line break, and
// ends the program with status 1 through a normal exit, so the exit steps run.
[[noreturn]] void reportFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korva
