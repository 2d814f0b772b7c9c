// Every stream the system opens is kept here, so that the end of the program can
// close exactly the open ones, and no stream is ever closed twice.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korva {

// Tells one registration from another: a stream closed at the end of the program
// may leave its address to a later open, which then has another id.
using StreamId = std::uint64_t;

// Registers a stream just opened; returns its id (never 0).
StreamId registerStream(std::FILE* stream);

// True while the stream is open and registered.
bool isRegisteredStream(std::FILE* stream);

// The id of the stream registered at this address, 0 when none is.
StreamId streamIdOf(std::FILE* stream);

// Closes a registered stream and forgets it; a stream that is no longer registered
// (already closed) is left alone. Returns the close's result, 0 when nothing was done.
int closeStream(std::FILE* stream);

// The same for a holder that keeps its stream for long: closes the stream only
// while it is still the registration `id`, never a later stream at the same address.
int closeStream(std::FILE* stream, StreamId id);

// Closes every registered stream, in the order they were opened.
void closeRegisteredStreams();

}  // namespace korva
