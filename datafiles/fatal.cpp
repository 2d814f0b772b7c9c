/*
 * Formats a message in two passes, one to measure and one to write, then prints it and ends the
 * program.
 */
#include "datafiles/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korva {

FatalHandler fatalHandler = reportFatal;

std::string formatMessage(const char* format, std::va_list args) {
  // Measuring uses up the list it reads, so it gets a copy and `args` stays fresh for the writing
  // pass.
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is for the terminating null: "abc" measures 3 and is given 4.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

void reportFatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatMessage(format, args);
  va_end(args);
  std::fputs(text.c_str(), stdout);  // the text itself is never used as a format
  std::exit(1);
}

}  // namespace korva
