#include "platform/terminal.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace korva {

#ifdef _WIN32
bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
#else
bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }
#endif

}  // namespace korva
