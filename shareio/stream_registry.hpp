// Every stream the system opens is kept here, so that the end of the program can
// close exactly the open ones, and no stream is ever closed twice.
#pragma once

#include <cstdio>

namespace korva {

void registerStream(std::FILE* stream);

// True while the stream is open and registered.
bool isRegisteredStream(std::FILE* stream);

// Closes a registered stream and forgets it; a stream that is no longer registered
// (already closed) is left alone. Returns the close's result, 0 when nothing was done.
int closeStream(std::FILE* stream);

// Closes every registered stream, in the order they were opened.
void closeRegisteredStreams();

}  // namespace korva
