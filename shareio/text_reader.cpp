#include "shareio/text_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

std::array<TextReaderSlot, kTextReaderSlotCount> textReaderSlots{};

namespace {

// The text rule: a run of CRs followed by a LF comes out as one LF, and a Ctrl-Z ends
// the text for good; every other byte comes out as it stands. `textReaderGetc` applies
// it; `copyPlainBytes` copies in bulk what it leaves alone, stopping at the bytes it
// decides on and after a LF.
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kCtrlZ = 26;
constexpr int kDecidedBytes[] = {kCr, kCtrlZ};

void destroy(SharedTextReader* reader) {
  closeStream(reader->stream, reader->streamId);
  delete reader;  // the buffer goes with it
}

// Reads the next chunk at `position` under a lock of exactly its bytes. False at the
// end of the text or when the chunk did not come whole (no lock, or the file has
// become shorter); the buffer is then used up and `position` is kept.
bool refill(SharedTextReader& r) {
  if (r.position == r.length) return false;
  const std::int64_t n = std::min(r.length - r.position, kTextReaderChunk);
  if (lockedReadAt(r.buffer.get(), static_cast<std::uint16_t>(n), 1, r.stream,
                   static_cast<std::uint64_t>(r.position)) != 1) {
    r.available = 0;
    return false;
  }
  r.next = r.buffer.get();
  r.available = static_cast<std::int16_t>(n);
  r.position += n;
  return true;
}

// Copies the buffered bytes that need no decision, at most `room` of them and up to
// and including a LF, so that a line costs no call per character.
int copyPlainBytes(SharedTextReader& r, char* out, int room) {
  if (r.pendingCrs > 0 || r.available == 0) return 0;
  const unsigned char* from = r.next;
  auto n = static_cast<std::size_t>(std::min<int>(r.available, room));
  // Each search is bounded by the one before: up to a LF, then before a decided byte.
  auto cut = [&](int stop, std::size_t past) {
    if (const void* at = std::memchr(from, stop, n))
      n = static_cast<std::size_t>(static_cast<const unsigned char*>(at) - from) + past;
  };
  cut(kLf, 1);
  for (const int decided : kDecidedBytes) cut(decided, 0);
  std::memcpy(out, from, n);
  r.next += n;
  r.available = static_cast<std::int16_t>(r.available - static_cast<int>(n));
  return static_cast<int>(n);
}

}  // namespace

SharedTextReader* openTextReader(const char* path) {
  auto slot = std::find_if(textReaderSlots.begin(), textReaderSlots.end(),
                           [](const TextReaderSlot& s) { return s.inUse == 0; });
  if (slot == textReaderSlots.end()) return nullptr;
  auto* reader = new (std::nothrow) SharedTextReader;
  if (!reader) return nullptr;
  reader->stream = sharedOpen(path, "rb", kDenyNone);
  if (!reader->stream) {
    delete reader;
    return nullptr;
  }
  reader->streamId = streamIdOf(reader->stream);
  reader->buffer.reset(new (std::nothrow) unsigned char[kTextReaderBufferSize]);
  if (!reader->buffer) {
    destroy(reader);
    return nullptr;
  }
  reader->length = std::max(fileLength(reader->stream), std::int64_t{0});
  slot->inUse = 1;
  slot->reader = reader;
  return reader;
}

void closeTextReader(SharedTextReader* reader) {
  if (!reader) return;
  for (TextReaderSlot& slot : textReaderSlots) {
    if (slot.inUse && slot.reader == reader) {
      slot.inUse = 0;
      destroy(reader);
      return;
    }
  }
}

void closeAllTextReaders() {
  for (TextReaderSlot& slot : textReaderSlots) {
    if (!slot.inUse) continue;
    slot.inUse = 0;
    destroy(slot.reader);
  }
}

int textReaderGetc(SharedTextReader* reader) {
  SharedTextReader& r = *reader;
  if (r.pendingCrs > 0) {
    --r.pendingCrs;
    return kCr;
  }
  // A run of CRs followed by anything but a LF, by the end of the text or by a failed
  // refill comes out as it stands. The byte after the run is only looked at, never
  // taken, so it is read next time.
  std::uint32_t crs = 0;
  for (;;) {
    if (r.available == 0 && !refill(r)) break;
    const int ch = *r.next;
    if (ch == kCtrlZ) {
      r.available = 0;
      r.position = r.length;  // the text ends here for good
      break;
    }
    if (crs > 0 && ch != kCr && ch != kLf) break;
    ++r.next;
    --r.available;
    if (ch == kLf) return kLf;
    if (ch != kCr) return ch;
    ++crs;
  }
  if (crs == 0) return -1;
  r.pendingCrs = crs - 1;
  return kCr;
}

char* textReaderGets(char* buffer, std::int16_t count, SharedTextReader* reader) {
  if (count < 1) return nullptr;
  const int room = count - 1;
  int i = 0;
  while (i < room) {
    const int plain = copyPlainBytes(*reader, buffer + i, room - i);
    i += plain;
    if (plain > 0 && buffer[i - 1] == '\n') break;
    if (i == room) break;
    const int ch = textReaderGetc(reader);  // a CR, a Ctrl-Z or a refill
    if (ch == -1) {
      if (i == 0) return nullptr;
      break;
    }
    buffer[i++] = static_cast<char>(ch);
    if (ch == kLf) break;
  }
  buffer[i] = '\0';
  return buffer;
}

}  // namespace korva
