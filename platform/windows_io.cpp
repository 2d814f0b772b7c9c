/*
 * Moves a whole buffer by repeated positioned calls, each with a fresh OVERLAPPED at the offset
 * reached so far.
 */
#include "platform/windows_io.hpp"

#include <cstring>

namespace korva::windows {

OVERLAPPED overlappedAt(std::uint64_t offset) {
  OVERLAPPED o;
  std::memset(&o, 0, sizeof o);
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

std::size_t transferAt(HANDLE h, void* buffer, std::size_t length, std::uint64_t offset, bool write) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t moved = 0;
  while (moved < length) {
    // The calls count bytes in a DWORD, so 2.5 GiB goes in steps of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(length - moved < (1u << 30) ? length - moved : (1u << 30));
    OVERLAPPED o = overlappedAt(offset + moved);
    DWORD n = 0;
    const BOOL ok = write ? ::WriteFile(h, bytes + moved, chunk, &n, &o) : ::ReadFile(h, bytes + moved, chunk, &n, &o);
    if (!ok || n == 0) break;
    moved += n;
  }
  return moved;
}

}  // namespace korva::windows
