// A reader of shared text files that other nodes may be writing: a large buffer
// refilled in chunks, each read under a lock of exactly its own bytes. CR LF comes
// out as LF, and the byte 26 (Ctrl-Z) ends the text.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "shareio/stream_registry.hpp"

namespace korva {

inline constexpr std::size_t kTextReaderBufferSize = 32000;
inline constexpr std::int64_t kTextReaderChunk = 30720;  // a refill reads at most this much
inline constexpr std::size_t kTextReaderSlotCount = 20;

struct SharedTextReader {
  std::FILE* stream = nullptr;              // "rb", deny none
  StreamId streamId = 0;                    // its registration: only that one is closed
  std::unique_ptr<unsigned char[]> buffer;  // kTextReaderBufferSize bytes
  unsigned char* next = nullptr;            // the next unread byte
  std::int16_t available = 0;               // unread bytes from `next` on; 0: used up
  std::int64_t position = 0;                // file offset of the next refill
  std::int64_t length = 0;                  // measured at open, never again
  // CRs already taken from the buffer that are still to come out as CRs: the look
  // past a run of CRs never steps back, so it may cross any number of refills.
  std::uint32_t pendingCrs = 0;
};

// A slot whose `inUse` is 0 is free, whatever its `reader` holds.
struct TextReaderSlot {
  std::uint16_t inUse = 0;
  SharedTextReader* reader = nullptr;
};

extern std::array<TextReaderSlot, kTextReaderSlotCount> textReaderSlots;

// Opens `path` in the lowest free slot; null when no slot is free, memory runs out,
// the file is not a regular file or the open gives up. Nothing stays open or
// allocated after a failure.
SharedTextReader* openTextReader(const char* path);

// Frees the reader's slot, closes its stream and frees it. A reader held in no
// slot (closed already, also by `closeAllTextReaders`) is left alone.
void closeTextReader(SharedTextReader* reader);

// Closes every open reader, in slot order.
void closeAllTextReaders();

// The next character, 0 to 255, or -1 at the end of the text or when a refill fails
// (the next call tries that refill again).
int textReaderGetc(SharedTextReader* reader);

// At most count - 1 characters, up to and including a LF, NUL-terminated: the
// buffer, or null when the text has ended and nothing was stored.
char* textReaderGets(char* buffer, std::int16_t count, SharedTextReader* reader);

}  // namespace korva
