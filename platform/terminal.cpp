/*
 * Asks isatty about the stream's descriptor; an error reads as no terminal.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace korva {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace korva
