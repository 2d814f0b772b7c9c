// Replacing a file whole on Windows: the Windows platform's replacement calls (the
// contract is `Replacement`'s, in platform.hpp).
#pragma once

#include "platform/platform.hpp"

namespace korva::windows {

ReplaceError createReplacement(const char* path, Replacement* replacement);
ReplaceError replaceFile(Replacement& replacement);
void discardReplacement(Replacement& replacement);

}  // namespace korva::windows
