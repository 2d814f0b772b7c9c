// Whether a stream is a terminal, for output that reads differently there; each
// platform file defines it.
#pragma once

#include <cstdio>

namespace korva {

bool isTerminal(std::FILE* stream);

}  // namespace korva
