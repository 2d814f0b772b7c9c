// Replacing a file whole on Linux: the Linux platform's replacement calls (the
// contract is `Replacement`'s, in platform.hpp).
#pragma once

#include "platform/platform.hpp"

namespace korva::posix {

ReplaceError createReplacement(const char* path, Replacement* replacement);
ReplaceError replaceFile(Replacement& replacement);
void discardReplacement(Replacement& replacement);

}  // namespace korva::posix
