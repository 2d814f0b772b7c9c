#include "shareio/shared_open.hpp"

#include "shareio/retry_policy.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

namespace {

std::FILE* openWithRetry(const char* path, const char* mode, std::uint16_t sharing,
                         OpenDisposition disposition, OpenError* why, int attempts = kRetryAttempts) {
  Platform& os = platform();
  OpenError error = OpenError::other;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::FILE* stream = os.openShared(path, mode, sharing, disposition, &error);
    if (stream) {
      std::setvbuf(stream, nullptr, _IONBF, 0);
      registerStream(stream);
      if (why) *why = OpenError::none;
      return stream;
    }
    // Only another open's hold and the system's momentary refusals can clear by waiting.
    if (error != OpenError::sharingConflict && error != OpenError::busy) break;
    if (attempts > 1) os.pause(kRetryPauseMs);  // one attempt is an answer at once
  }
  if (why) *why = error;
  return nullptr;
}

}  // namespace

std::FILE* sharedOpen(const char* path, const char* mode, std::uint16_t sharing, OpenError* why) {
  const OpenDisposition disposition =
      mode[0] == 'r' ? OpenDisposition::openExisting : OpenDisposition::createOrTruncate;
  return openWithRetry(path, mode, sharing, disposition, why);
}

std::FILE* sharedCreate(const char* path, std::uint16_t sharing, OpenError* why) {
  return openWithRetry(path, "w+b", sharing, OpenDisposition::createKeep, why);
}

std::FILE* sharedOpenForUpdate(const char* path, std::uint16_t sharing, OpenError* why, int attempts) {
  OpenError first = OpenError::none;
  std::FILE* stream = openWithRetry(path, "r+b", sharing, OpenDisposition::openExisting, &first, attempts);
  if (why) *why = first;
  if (stream || first != OpenError::notFound) return stream;
  return openWithRetry(path, "w+b", sharing, OpenDisposition::createKeep, why, attempts);
}

std::FILE* openPlainStream(const char* path, const char* mode) {
  std::FILE* stream = platform().openPlain(path, mode);
  if (stream) registerStream(stream);
  return stream;
}

}  // namespace korva
