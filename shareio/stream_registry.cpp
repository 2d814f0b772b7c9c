/*
 * Keeps the open streams in one vector, in order of opening, each with an id from a counter that
 * only goes up. Lookups go by address, and a close needs address and id to match.
 */
#include "shareio/stream_registry.hpp"

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"

namespace korva {

namespace {

struct Registration {
  std::FILE* stream;
  StreamId id;
};

// A function-local static survives until the very end of the program, after the
// handlers registered for exit have used it.
std::vector<Registration>& openStreams() {
  static auto* streams = new std::vector<Registration>();
  return *streams;
}

StreamId lastId = 0;

auto find(std::FILE* stream) {
  auto& s = openStreams();
  return std::find_if(s.begin(), s.end(), [&](const Registration& r) { return r.stream == stream; });
}

}  // namespace

StreamId registerStream(std::FILE* stream) {
  // Counted up before it is stored: the first id is 1, and 0 stays free for "none".
  openStreams().push_back({stream, ++lastId});
  return lastId;
}

bool isRegisteredStream(std::FILE* stream) { return find(stream) != openStreams().end(); }

StreamId streamIdOf(std::FILE* stream) {
  const auto it = find(stream);
  return it == openStreams().end() ? 0 : it->id;
}

int closeStream(std::FILE* stream) { return closeStream(stream, streamIdOf(stream)); }

int closeStream(std::FILE* stream, StreamId id) {
  const auto it = find(stream);
  if (it == openStreams().end() || it->id != id) return 0;
  openStreams().erase(it);
  return platform().close(stream);
}

void closeRegisteredStreams() {
  std::vector<Registration> closing;
  // Emptied before the first close, so a later `closeStream` for one of these streams finds
  // nothing and returns 0.
  closing.swap(openStreams());
  for (const Registration& r : closing) platform().close(r.stream);
}

}  // namespace korva
