/*
 * Opens files in a sharing mode and registers each stream before handing it out. The shared opens
 * differ in mode, disposition and number of attempts, but all go through one loop, which waits out
 * conflicts and busy refusals and gives up at once on any other failure. The plain open bypasses
 * that loop: one try, no pause, buffering left as it is.
 */
#include "shareio/shared_open.hpp"

#include "shareio/retry_policy.hpp"
#include "shareio/stream_registry.hpp"
#include "shareio/wait_notice.hpp"

namespace korva {

namespace {

std::FILE* openWithRetry(const char* path, const char* mode, std::uint16_t sharing,
                         OpenDisposition disposition, OpenError* why, int attempts, WaitSubject* waiting) {
  Platform& os = platform();
  WaitSubject unnamed{path};
  WaitSubject& subject = waiting ? *waiting : unnamed;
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
    // Leaves before the pause, so a single try never sleeps. With more attempts the last refusal
    // is paused after too: 60 refusals make 60 pauses.
    if (attempts == 1) break;  // one attempt is an answer at once
    os.pause(kRetryPauseMs);
    noteWait(subject, (attempt + 1) * kRetryPauseMs, [&] {
      return waitedFor(subject, 0, 0) + (error == OpenError::busy
                                             ? ", which the system refuses for the moment"
                                             : ", open in a conflicting sharing mode by another process");
    });
  }
  if (why) *why = error;
  return nullptr;
}

}  // namespace

std::FILE* sharedOpen(const char* path, const char* mode, std::uint16_t sharing, OpenError* why,
                      WaitSubject* waiting) {
  // Only a mode that starts with r demands an existing file; "wb" and "w+b" create it or empty it.
  const OpenDisposition disposition =
      mode[0] == 'r' ? OpenDisposition::openExisting : OpenDisposition::createOrTruncate;
  return openWithRetry(path, mode, sharing, disposition, why, kRetryAttempts, waiting);
}

std::FILE* sharedCreate(const char* path, std::uint16_t sharing, OpenError* why, WaitSubject* waiting) {
  return openWithRetry(path, "w+b", sharing, OpenDisposition::createKeep, why, kRetryAttempts, waiting);
}

std::FILE* sharedOpenForUpdate(const char* path, std::uint16_t sharing, OpenError* why, int attempts,
                               WaitSubject* waiting) {
  OpenError first = OpenError::none;
  std::FILE* stream =
      openWithRetry(path, "r+b", sharing, OpenDisposition::openExisting, &first, attempts, waiting);
  if (why) *why = first;
  if (stream || first != OpenError::notFound) return stream;
  // Reached only when the file was missing. Another node may create it between the two opens;
  // createKeep then keeps its contents despite the "w+b" mode.
  return openWithRetry(path, "w+b", sharing, OpenDisposition::createKeep, why, attempts, waiting);
}

std::FILE* openPlainStream(const char* path, const char* mode) {
  std::FILE* stream = platform().openPlain(path, mode);
  if (stream) registerStream(stream);
  return stream;
}

}  // namespace korva
