#include "util/file_copy.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/block_io.hpp"
#include "shareio/region_lock.hpp"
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

// What the source allows before the destination is opened: `copied` when the copy
// may go on. (A source that is not a regular file, a directory say, is not opened.)
CopyResult checkSource(std::FILE* from, const char* destination, std::int64_t length) {
  if (length < 0) return CopyResult::sourceUnavailable;
  if (shareInstalled == 1 && static_cast<std::uint64_t>(length) > kLockMapEnd) return CopyResult::tooLarge;
  if (platform().isSameFile(from, destination)) return CopyResult::sameFile;
  return CopyResult::copied;
}

}  // namespace

CopyResult copyFileKeepTime(const char* source, const char* destination) {
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyChunk]);
  if (!buffer) return CopyResult::noMemory;

  std::FILE* from = sharedOpen(source, "rb", kDenyWrite);
  if (!from) return CopyResult::sourceUnavailable;
  FileTime time;
  std::int64_t remaining = fileLength(from);
  CopyResult result = checkSource(from, destination, remaining);
  if (result == CopyResult::copied && !platform().getFileTime(from, &time)) result = CopyResult::sourceUnavailable;
  std::FILE* to = nullptr;
  if (result == CopyResult::copied && !(to = sharedOpen(destination, "wb", kDenyWrite)))
    result = CopyResult::destinationUnavailable;
  if (result != CopyResult::copied) {
    closeStream(from);
    return result;
  }

  bool moved = true;
  for (; moved && remaining >= kCopyChunk; remaining -= kCopyChunk)
    moved = copyChunk(buffer.get(), kCopyChunk, from, to);
  if (moved && remaining != 0) moved = copyChunk(buffer.get(), static_cast<std::uint16_t>(remaining), from, to);

  if (!moved) {
    closeStream(from);
    closeStream(to);
    return CopyResult::failed;
  }

  // No write reaches the destination once its date is set.
  const bool finished = std::fflush(to) == 0 && platform().setFileTime(to, time);
  const bool closed = closeStream(to) == 0;
  closeStream(from);
  return finished && closed ? CopyResult::copied : CopyResult::failed;
}

}  // namespace korva
