/*
 * Moves bytes at explicit offsets, leaving the descriptor's own file position alone, and flushes
 * them.
 */
#include "platform/posix_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace korva::posix {

std::size_t transferAt(int fd, void* buffer, std::size_t length, std::uint64_t offset, bool write) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t moved = 0;
  while (moved < length) {
    const off_t at = static_cast<off_t>(offset + moved);
    const ssize_t n = write ? ::pwrite(fd, bytes + moved, length - moved, at)
                            : ::pread(fd, bytes + moved, length - moved, at);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already moved still count, so a caller detects failure by a total below length.
    if (n <= 0) break;
    moved += static_cast<std::size_t>(n);
  }
  return moved;
}

// errno is consulted only after fsync fails.
bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace korva::posix
