#include "datafiles/record_file.hpp"

#include "datafiles/fatal.hpp"
#include "platform/platform.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "util/strings.hpp"

namespace korva {

void RecordFileBase::open(std::string_view newPath) {
  std::string spelled(newPath);  // may alias openPath_
  close();
  path = upperCased(spelled);
  openPath_ = std::move(spelled);

  stream = sharedOpenForUpdate(openPath_.c_str(), kDenyNone);
  if (!stream) {
    fatalHandler("Unable to open: %s", path.c_str());
    return;
  }
  isOpen = 1;
}

void RecordFileBase::close() {
  if (isOpen != 1) return;
  closeStream(stream);
  stream = nullptr;
  isOpen = 0;
}

std::int32_t RecordFileBase::count() const {
  if (isOpen != 1) return 0;
  return fileLength(stream) / recordSize_;
}

bool RecordFileBase::recordOffset(std::int32_t n, std::uint32_t* offset) const {
  if (isOpen != 1 || n <= 0) return false;
  const std::uint64_t end = std::uint64_t(n) * recordSize_;
  if (end > 0xFFFFFFFFull) return false;  // beyond the 32-bit offsets of the lock map
  *offset = static_cast<std::uint32_t>(end - recordSize_);
  return true;
}

bool RecordFileBase::readOnce(std::int32_t n, void* data) const {
  std::uint32_t offset;
  return recordOffset(n, &offset) && lockedReadAt(data, recordSize_, 1, stream, offset) == 1;
}

bool RecordFileBase::transfer(std::int32_t n, void* data, bool write) {
  std::uint32_t offset;
  if (!recordOffset(n, &offset)) return false;
  const std::uint64_t end = std::uint64_t{offset} + recordSize_;

  for (int round = 0; round < kTransferRounds; ++round) {
    // Moved at its offset: no seek, and nothing of the stream's own position is used.
    const std::uint16_t moved = write ? lockedWriteAt(data, recordSize_, 1, stream, offset)
                                      : lockedReadAt(data, recordSize_, 1, stream, offset);
    if (moved == 1) return true;
    // A record that lies beyond the end of the file can never be read.
    if (!write && static_cast<std::uint32_t>(fileLength(stream)) < end) return false;
    if (updateLocked_) return false;  // reopening would drop the update lock
    const std::string again = openPath_;
    open(again);
    if (isOpen != 1) return false;
  }
  return false;
}

}  // namespace korva
