#include "messages/whos_on_ring.hpp"

#include <cstring>

#include "datafiles/openers.hpp"
#include "datafiles/read_or_zero.hpp"
#include "datafiles/update_lock.hpp"
#include "util/strings.hpp"

namespace korva {

namespace {

using WhosOnFile = RecordFile<WhosOnRecord>;

// An index of 1024 or more is outside the format: such a ring is never indexed,
// reads as empty and is left as it is.
bool inFormat(const WhosOnRecord& r) { return r.ringHead.get() < kRingSize && r.ringTail.get() < kRingSize; }

bool hasPending(const WhosOnRecord& r) { return inFormat(r) && r.ringHead.get() != r.ringTail.get(); }

std::uint16_t nextIndex(std::uint16_t i) { return i + 1 == kRingSize ? 0 : static_cast<std::uint16_t>(i + 1); }

// Every write of a ring change zeroes the reserved bytes 1093 to 4095.
bool writeBack(WhosOnFile& file, std::int32_t record) {
  std::memset(file.recordBuffer.reserved, 0, sizeof file.recordBuffer.reserved);
  return file.write(record);
}

std::size_t putBytes(WhosOnFile& file, std::int16_t record, std::string_view bytes) {
  UpdateLock update(file);
  if (!update.held()) return 0;
  // A record beyond the end of the file is an empty ring; the write makes it.
  if (!readOrZero(file, record)) return 0;

  WhosOnRecord& r = file.recordBuffer;
  if (!inFormat(r)) return 0;
  const std::uint16_t tail = r.ringTail.get();
  std::uint16_t head = r.ringHead.get();
  std::size_t stored = 0;
  for (char c : bytes) {
    const std::uint16_t next = nextIndex(head);
    if (next == tail) break;  // full: 1023 pending, and they stay
    r.ring[head] = static_cast<std::uint8_t>(c);
    head = next;
    ++stored;
  }
  r.ringHead.set(head);
  return writeBack(file, record) ? stored : 0;
}

}  // namespace

void openWhosOn(WhosOnFile& file) { openDataFile(file, kWhosOnDat); }

std::int16_t ringPending(WhosOnFile& file, std::int16_t record) {
  // A record that cannot be read, also one beyond the end of the file, is an empty ring.
  return file.read(record) && hasPending(file.recordBuffer) ? 1 : 0;
}

std::int16_t ringGet(WhosOnFile& file, std::int16_t record) {
  UpdateLock update(file);
  if (!update.held()) return -1;
  if (ringPending(file, record) == 0) return -1;

  WhosOnRecord& r = file.recordBuffer;
  const std::uint16_t tail = r.ringTail.get();
  const std::uint8_t b = r.ring[tail];
  r.ringTail.set(nextIndex(tail));
  return writeBack(file, record) ? b : -1;
}

std::size_t ringPut(WhosOnFile& file, std::int16_t record, std::uint16_t byte) {
  const char c = static_cast<char>(byte & 0xFF);
  return putBytes(file, record, std::string_view(&c, 1));
}

std::size_t ringPutString(WhosOnFile& file, std::int16_t record, std::string_view text) {
  return putBytes(file, record, untilNul(text));
}

RingEmptied emptyStrayRing(WhosOnFile& file, std::int32_t record, std::uint16_t* dropped) {
  UpdateLock update(file);
  if (!update.held() || !file.read(record)) return RingEmptied::failed;
  WhosOnRecord& r = file.recordBuffer;
  if (inFormat(r)) return RingEmptied::inFormat;
  *dropped = static_cast<std::uint16_t>((r.ringHead.get() % kRingSize - r.ringTail.get() % kRingSize + kRingSize) % kRingSize);
  r.ringHead.set(0);
  r.ringTail.set(0);
  return writeBack(file, record) ? RingEmptied::emptied : RingEmptied::failed;
}

}  // namespace korva
