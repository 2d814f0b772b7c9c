#include "datafiles/record_file.hpp"

#include <algorithm>
#include <climits>

#include "datafiles/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "shareio/wait_notice.hpp"
#include "util/strings.hpp"

namespace korva {

void RecordFileBase::open(std::string_view newPath) {
  std::string spelled(newPath);  // may alias openPath_
  close();
  path = upperCased(spelled);
  openPath_ = std::move(spelled);

  OpenError why = OpenError::none;
  WaitSubject waiting{path};
  switch (openMode) {
    case OpenMode::update:
      stream = sharedOpenForUpdate(openPath_.c_str(), kDenyNone, &why, kRetryAttempts, &waiting);
      break;
    case OpenMode::reading: stream = sharedOpen(openPath_.c_str(), "rb", kDenyNone, &why, &waiting); break;
    case OpenMode::exclusive: stream = sharedOpenForUpdate(openPath_.c_str(), kDenyAll, &why, 1); break;
  }
  openError = why;
  if (!stream) {
    if (!failureIsFatal) return;
    if (why == OpenError::locksNotSupported)
      fatalHandler(kLocksNotSupportedMessage, path.c_str());
    else
      fatalHandler("Unable to open: %s", path.c_str());
    return;
  }
  streamId = streamIdOf(stream);
  isOpen = 1;
}

void RecordFileBase::close() {
  if (isOpen != 1) return;
  closeStream(stream, streamId);
  stream = nullptr;
  streamId = 0;
  isOpen = 0;
}

std::int64_t RecordFileBase::count() const {
  if (isOpen != 1) return 0;
  return std::max<std::int64_t>(fileLength(stream), 0) / recordSize_;
}

bool RecordFileBase::truncate(std::int64_t length) {
  return isOpen == 1 && length >= 0 && platform().truncateFile(stream, static_cast<std::uint64_t>(length));
}

std::int64_t RecordFileBase::maxRecords() const {
  return std::min<std::int64_t>(kLockMapEnd / recordSize_, INT32_MAX);
}

bool RecordFileBase::recordOffset(std::int32_t n, std::uint64_t* offset) const {
  if (isOpen != 1 || n <= 0) return false;
  const std::uint64_t end = std::uint64_t(n) * recordSize_;
  if (end > kLockMapEnd) return false;  // beyond the 32-bit offsets of the lock map
  *offset = end - recordSize_;
  return true;
}

bool RecordFileBase::readOnce(std::int32_t n, void* data, RecordWait& wait) const {
  std::uint64_t offset;
  if (!recordOffset(n, &offset)) return false;
  WaitSubject waiting{path, n, wait.told};
  const bool read = lockedReadAt(data, recordSize_, 1, stream, offset, nullptr, &waiting, ClaimLook::onRefusal) == 1;
  wait.told = waiting.told;
  if (!read) --wait.rounds;
  return read;
}

bool RecordFileBase::transfer(std::int32_t n, void* data, bool write, RecordWait& wait) {
  // Under the update lock, held alone, this process is no stream of readers: it reads
  // one record at a time, and no other reader of its kind is about.
  const bool heldAlone = updateLocked_ && openMode != OpenMode::reading;
  return transferRecords(n, 1, data, write, wait, heldAlone ? ClaimLook::onRefusal : ClaimLook::beforeLock);
}

std::int32_t RecordFileBase::readRun(std::int32_t first, std::int32_t count, void* data) {
  if (isOpen != 1 || first <= 0 || count < 0) return -1;
  const std::int64_t there = std::min(this->count(), maxRecords()) - first + 1;
  const auto records = static_cast<std::int32_t>(std::clamp<std::int64_t>(there, 0, count));
  if (records == 0) return 0;
  // A run holds a mebibyte for a while, and passes over a file may run side by side
  // or one after another: they could keep a writer out, so a run looks first.
  RecordWait wait;
  return transferRecords(first, records, data, false, wait, ClaimLook::beforeLock) ? records : -1;
}

bool RecordFileBase::transferRecords(std::int32_t n, std::int32_t count, void* data, bool write, RecordWait& wait,
                                     ClaimLook look) {
  std::uint64_t offset;
  if (!recordOffset(n, &offset)) return false;
  const std::uint64_t length = std::uint64_t(count) * recordSize_, end = offset + length;
  if (end > kLockMapEnd) return false;

  for (; wait.rounds > 0; --wait.rounds) {
    // Moved at its offset: no seek, and nothing of the stream's own position is used.
    LockResult lock = LockResult::granted;
    WaitSubject waiting{path, count == 1 ? n : 0, wait.told};  // a run is named by its bytes
    const bool moved = write ? lockedWriteAt(data, recordSize_, 1, stream, offset, &lock, &waiting) == 1
                             : lockedReadRunAt(data, length, stream, offset, &lock, &waiting, look) == length;
    wait.told = waiting.told;
    if (moved) return true;
    if (lock == LockResult::notSupported) {
      fatalHandler(kLocksNotSupportedMessage, path.c_str());
      return false;
    }
    // A record that lies beyond the end of the file can never be read.
    if (!write && fileLength(stream) < static_cast<std::int64_t>(end)) return false;
    // Reopening would drop the update lock, or let another process in before an exclusive open.
    if (updateLocked_ || openMode == OpenMode::exclusive) return false;
    const std::string again = openPath_;
    open(again);
    if (isOpen != 1) return false;
  }
  return false;
}

}  // namespace korva
