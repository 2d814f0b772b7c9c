#include "util/file_copy.hpp"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <new>

#include "platform/platform.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

namespace {

constexpr std::uint16_t kCopyChunk = 61440;

// Moves `length` bytes from the source's position to the destination's, under the
// locks of both.
bool copyChunk(std::uint8_t* buffer, std::uint16_t length, std::FILE* from, std::FILE* to) {
  return lockedRead(buffer, length, 1, from) == 1 && lockedWrite(buffer, length, 1, to) == 1;
}

}  // namespace

bool copyFileKeepTime(const char* source, const char* destination) {
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyChunk]);
  if (!buffer) return false;

  std::FILE* from = sharedOpen(source, "rb", kDenyWrite);
  if (!from) return false;
  FileTime time;
  if (!platform().getFileTime(from, &time)) {
    closeStream(from);
    return false;
  }
  std::FILE* to = sharedOpen(destination, "wb", kDenyWrite);
  if (!to) {
    closeStream(from);
    return false;
  }

  auto remaining = static_cast<std::uint64_t>(std::max<std::int64_t>(fileLength(from), 0));
  bool copied = true;
  for (; copied && remaining >= kCopyChunk; remaining -= kCopyChunk)
    copied = copyChunk(buffer.get(), kCopyChunk, from, to);
  if (copied && remaining != 0) copied = copyChunk(buffer.get(), static_cast<std::uint16_t>(remaining), from, to);
  if (!copied) {
    closeStream(from);
    closeStream(to);
    return false;
  }

  // No write reaches the destination once its date is set.
  const bool finished = std::fflush(to) == 0 && platform().setFileTime(to, time);
  const bool closed = closeStream(to) == 0;
  closeStream(from);
  return finished && closed;
}

}  // namespace korva
