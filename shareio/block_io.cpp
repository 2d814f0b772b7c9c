/*
 * Moves blocks to and from a stream while a lock covers the range asked for. Each transfer is
 * handed as a callable to underRegionLock, with a shared lock for reads and an exclusive one for
 * writes. The record functions take an explicit offset and go through the platform, while the
 * plain ones use the stream's own position and the C library.
 */
#include "shareio/block_io.hpp"

#include "platform/platform.hpp"
#include "shareio/region_lock.hpp"

namespace korva {

namespace {

// Zero can mean a refused lock, an empty request or the end of the file; a caller that must tell
// them apart passes `lock`.
template <typename Transfer>
std::uint16_t lockedTransfer(std::uint16_t size, std::uint16_t count, std::FILE* stream,
                             std::uint64_t offset, LockKind kind, Transfer transfer,
                             LockResult* lock = nullptr, WaitSubject* waiting = nullptr,
                             ClaimLook look = ClaimLook::beforeLock) {
  // Widening before the multiplication keeps large products whole: 65535 * 2 locks 131070 bytes.
  // The result is a count of items, not bytes, so it fits 16 bits.
  return static_cast<std::uint16_t>(underRegionLock(stream, offset, std::uint64_t{size} * count, kind,
                                                    std::size_t{0}, transfer, lock, waiting, look));
}

std::uint64_t position(std::FILE* stream) { return static_cast<std::uint64_t>(std::ftell(stream)); }

}  // namespace

std::uint16_t lockedReadAt(void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream, std::uint64_t offset, LockResult* lock, WaitSubject* waiting,
                           ClaimLook look) {
  return lockedTransfer(
      size, count, stream, offset, LockKind::shared,
      [&]() -> std::size_t {
        // Bytes become whole items, so 5000 bytes at size 4096 count as 1. Size 0 must not reach
        // the division.
        return size == 0 ? 0 : platform().readAt(stream, buffer, std::size_t{size} * count, offset) / size;
      },
      lock, waiting, look);
}

std::uint16_t lockedWriteAt(const void* buffer, std::uint16_t size, std::uint16_t count,
                            std::FILE* stream, std::uint64_t offset, LockResult* lock, WaitSubject* waiting) {
  return lockedTransfer(
      size, count, stream, offset, LockKind::exclusive,
      [&]() -> std::size_t {
        return size == 0 ? 0 : platform().writeAt(stream, buffer, std::size_t{size} * count, offset) / size;
      },
      lock, waiting);
}

std::uint64_t lockedReadRunAt(void* buffer, std::uint64_t length, std::FILE* stream, std::uint64_t offset,
                              LockResult* lock, WaitSubject* waiting, ClaimLook look) {
  // Bypasses lockedTransfer, whose 16-bit result would turn 130000 bytes into 64464.
  return underRegionLock(
      stream, offset, length, LockKind::shared, std::uint64_t{0},
      [&]() -> std::uint64_t { return platform().readAt(stream, buffer, static_cast<std::size_t>(length), offset); },
      lock, waiting, look);
}

std::uint16_t lockedRead(void* buffer, std::uint16_t size, std::uint16_t count, std::FILE* stream) {
  // The position is taken before the transfer moves it, so the lock starts at the first byte read.
  return lockedTransfer(size, count, stream, position(stream), LockKind::shared,
                        [&] { return std::fread(buffer, size, count, stream); });
}

std::uint16_t lockedWrite(const void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream) {
  // Data-file streams are unbuffered; the flush makes that hold for any stream handed in.
  return lockedTransfer(size, count, stream, position(stream), LockKind::exclusive, [&] {
    const std::size_t items = std::fwrite(buffer, size, count, stream);
    // A failed flush reports 0 items even if fwrite accepted them all, since they may not have
    // reached the file.
    return std::fflush(stream) == 0 ? items : 0;
  });
}

// The whole-file locks in locked_stream.cpp take their length from here.
std::int64_t fileLength(std::FILE* stream) {
  // Bytes a buffered stream still holds belong to the file's length.
  std::fflush(stream);
  return platform().fileLength(stream);
}

}  // namespace korva
