#include "shareio/shared_open.hpp"

#include "shareio/retry_policy.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

namespace {

std::FILE* openWithRetry(const char* path, const char* mode, std::uint16_t sharing,
                         OpenDisposition disposition, OpenError* why) {
  Platform& os = platform();
  OpenError error = OpenError::other;
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    std::FILE* stream = os.openShared(path, mode, sharing, disposition, &error);
    if (stream) {
      std::setvbuf(stream, nullptr, _IONBF, 0);
      registerStream(stream);
      if (why) *why = OpenError::none;
      return stream;
    }
    if (error == OpenError::notFound) break;
    os.pause(kRetryPauseMs);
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

std::FILE* sharedOpenForUpdate(const char* path, std::uint16_t sharing) {
  OpenError why = OpenError::none;
  std::FILE* stream = sharedOpen(path, "r+b", sharing, &why);
  return stream || why != OpenError::notFound ? stream : sharedCreate(path, sharing);
}

std::FILE* openPlainStream(const char* path, const char* mode) {
  std::FILE* stream = platform().openPlain(path, mode);
  if (stream) registerStream(stream);
  return stream;
}

}  // namespace korva
