#include "shareio/locked_stream.hpp"

#include <cstdarg>

#include "shareio/block_io.hpp"
#include "shareio/region_lock.hpp"

namespace korva {

namespace {

// Every operation locks [0, length) at the length the file has now, shared for a
// read and exclusive for a write.
template <typename Result, typename Operation>
Result underFileLock(std::FILE* stream, LockKind kind, Result timeoutResult, Operation operation) {
  const std::int64_t measured = fileLength(stream);
  return underRegionLock(stream, 0, static_cast<std::uint64_t>(measured > 0 ? measured : 0), kind, timeoutResult,
                         operation);
}

// A write is done only when it has left the stream's buffer, so that other nodes
// see it once the lock is gone.
int flushed(std::FILE* stream, int result) {
  return result >= 0 && std::fflush(stream) != 0 ? EOF : result;
}

}  // namespace

int lockedGetc(std::FILE* stream) {
  return underFileLock(stream, LockKind::shared, EOF, [&] { return std::fgetc(stream); });
}

int lockedPutc(int character, std::FILE* stream) {
  return underFileLock(stream, LockKind::exclusive, EOF,
                       [&] { return flushed(stream, std::fputc(character, stream)); });
}

char* lockedGets(char* buffer, int size, std::FILE* stream) {
  return underFileLock(stream, LockKind::shared, static_cast<char*>(nullptr),
                       [&] { return std::fgets(buffer, size, stream); });
}

int lockedPuts(const char* text, std::FILE* stream) {
  return underFileLock(stream, LockKind::exclusive, EOF,
                       [&] { return flushed(stream, std::fputs(text, stream)); });
}

int lockedPrintf(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int result = underFileLock(stream, LockKind::exclusive, -1, [&] {
    return flushed(stream, std::vfprintf(stream, format, arguments));
  });
  va_end(arguments);
  return result;
}

char* lockedGetString(char* buffer, std::uint16_t count, std::FILE* stream) {
  buffer[0] = '\0';
  return underFileLock(stream, LockKind::shared, buffer, [&] {
    std::uint16_t stored = 0;
    while (stored < count) {
      const int ch = std::fgetc(stream);
      // The end of the file ends the string too: nothing past it is stored.
      if (ch == EOF) break;
      buffer[stored] = static_cast<char>(ch);
      if (ch == 0) break;
      buffer[++stored] = '\0';
    }
    return buffer + stored;
  });
}

}  // namespace korva
