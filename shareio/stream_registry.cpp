#include "shareio/stream_registry.hpp"

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"

namespace korva {

namespace {
// A function-local static survives until the very end of the program, after the
// handlers registered for exit have used it.
std::vector<std::FILE*>& openStreams() {
  static auto* streams = new std::vector<std::FILE*>();
  return *streams;
}
}  // namespace

void registerStream(std::FILE* stream) { openStreams().push_back(stream); }

bool isRegisteredStream(std::FILE* stream) {
  const auto& s = openStreams();
  return std::find(s.begin(), s.end(), stream) != s.end();
}

int closeStream(std::FILE* stream) {
  auto& s = openStreams();
  auto it = std::find(s.begin(), s.end(), stream);
  if (it == s.end()) return 0;
  s.erase(it);
  return platform().close(stream);
}

void closeRegisteredStreams() {
  auto& s = openStreams();
  std::vector<std::FILE*> closing;
  closing.swap(s);
  for (std::FILE* stream : closing) platform().close(stream);
}

}  // namespace korva
