// Replacing a file whole: the platform's replacement calls (their contract is
// `Replacement`'s, in platform.hpp), defined for Linux in posix_replacement.cpp and
// for Windows in windows_replacement.cpp.
#pragma once

#include "platform/platform.hpp"

namespace korva::native {

ReplaceError createReplacement(const char* path, Replacement* replacement);
ReplaceError replaceFile(Replacement& replacement);
void discardReplacement(Replacement& replacement);

}  // namespace korva::native
