// A file of fixed-size records without header, kept open by many nodes at once.
// Record n lies at byte (n - 1) * size; every transfer moves one whole record
// under a lock of exactly its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

// How many times a record transfer that keeps failing reopens its file before it
// gives up. Each round waits up to a minute for the record's lock.
inline constexpr int kTransferRounds = 3;

// A transfer of one record that may go on over more than one call: the rounds it has
// left, and whether its wait has been told (wait_notice.hpp). A threaded pass's share
// that stops at a record it could not read in one round leaves the record to be read
// in turn with the rounds left, so that the whole wait keeps the bound of
// kTransferRounds rounds and is told once.
struct RecordWait {
  int rounds = kTransferRounds;
  bool told = false;
};

// How a record file is opened.
enum class OpenMode {
  update,     // for reading and writing, sharing deny none, created empty when missing: every node's open
  reading,    // for reading only, sharing deny none, never created: a report's open
  exclusive,  // as `update`, but denying all others, in one attempt: refused while another process has it open
};

// The part of a record file that does not depend on the record layout.
class RecordFileBase {
 public:
  RecordFileBase(const RecordFileBase&) = delete;
  RecordFileBase& operator=(const RecordFileBase&) = delete;

  // Opens the file as `openMode` says; an open instance is closed first. A file that
  // cannot be opened leaves the instance closed with `openError` saying why, and, while
  // `failureIsFatal`, goes to `fatalHandler` with "Unable to open: %s" and the
  // upper-cased path.
  void open(std::string_view path);

  // Closes the stream (unless the end of the program already has) and marks the instance closed.
  void close();

  // Number of whole records, from the file's 64-bit length; 0 while closed. Nothing is locked.
  std::int64_t count() const;

  // The highest record number a transfer can reach: every record lies within the
  // 32-bit offsets of the lock map, and record numbers are signed 32-bit.
  std::int64_t maxRecords() const;

  // Cuts the file back to `length` bytes: how a record that a change appended is
  // taken away when the change fails. False for a closed file or when the system refuses.
  bool truncate(std::int64_t length);

  // True while an UpdateLock holds the file: transfers then never reopen it.
  bool updateLocked() const { return updateLocked_; }

  std::int16_t isOpen = 0;
  std::FILE* stream = nullptr;
  StreamId streamId = 0;  // the registration of `stream`: only that one is ever closed
  std::string path;  // as given to the last open, a to z upper-cased: what the system's messages show

  // Every node's instance keeps the defaults; a tool that opens the data set otherwise
  // sets them (openDataSetFor).
  OpenMode openMode = OpenMode::update;
  bool failureIsFatal = true;
  OpenError openError = OpenError::none;  // why the last open failed; none after one that succeeded

  // The path as given to the last open, in its own letter case: what opens it again.
  const std::string& openedPath() const { return openPath_; }

 protected:
  explicit RecordFileBase(std::uint16_t recordSize) : recordSize_(recordSize) {}
  ~RecordFileBase() = default;

  // Moves record n between `data` and the file. A record number of 0 or less, or a
  // read beyond the end of the file, fails at once; a transfer that keeps failing
  // reopens the file and gives up after the rounds `wait` has left (after the first
  // while the update lock is held). A read under the update lock held exclusively
  // looks for writers' claims only once refused (shareio/region_lock.hpp): one
  // process that reads a record at a time cannot keep a writer out.
  bool transfer(std::int32_t n, void* data, bool write, RecordWait& wait);

  // One locked read of record n into `data`, without reopening the file on failure:
  // one round of `wait`. A read of a pass: it looks for writers' claims only once
  // refused (shareio/region_lock.hpp).
  bool readOnce(std::int32_t n, void* data, RecordWait& wait) const;

  // Reads the records from `first` on, at most `count` of them, that the file holds
  // into `data`, under one shared lock of all their bytes, with the rounds of
  // `transfer`: the number of records read, -1 on failure. Unlike a pass's read of
  // one record, a run looks for writers' claims before its lock.
  std::int32_t readRun(std::int32_t first, std::int32_t count, void* data);

 private:
  friend class UpdateLock;  // sets updateLocked_ while it holds the file

  // Where record n begins; false for a closed file, a record number of 0 or less, or
  // a record beyond the 32-bit offsets of the lock map.
  bool recordOffset(std::int32_t n, std::uint64_t* offset) const;

  // `transfer` of `count` records from record n on; a write moves one record. `look`
  // says when a read looks for writers' claims.
  bool transferRecords(std::int32_t n, std::int32_t count, void* data, bool write, RecordWait& wait,
                       ClaimLook look);

  std::uint16_t recordSize_;
  std::string openPath_;  // as given to the last open: what is opened again
  bool updateLocked_ = false;
};

// The message of a file whose file system cannot hold the byte-range locks that
// nodes need, through `fatalHandler`: no wait can make the file usable.
inline constexpr const char* kLocksNotSupportedMessage =
    "The file system holding %s does not support the byte-range locks that nodes need\n";

template <typename Record>
class RecordFile : public RecordFileBase {
 public:
  RecordFile() : RecordFileBase(sizeof(Record)) {}

  // Reads record n into `recordBuffer`; on failure the buffer is unchanged. `wait`,
  // when given, is a transfer of record n that an earlier call began.
  bool read(std::int32_t n, RecordWait* wait = nullptr) {
    RecordWait fresh;
    Record incoming;
    if (!transfer(n, &incoming, false, wait ? *wait : fresh)) return false;
    recordBuffer = incoming;
    return true;
  }

  // Writes `recordBuffer` as record n.
  bool write(std::int32_t n) {
    RecordWait fresh;
    return transfer(n, &recordBuffer, true, fresh);
  }

  // Reads record n into `out`, a buffer the caller owns; `recordBuffer` is untouched:
  // the read of a pass over the file, which reads each record once. A pass cannot keep
  // a writer out, so the read looks for writers' claims only once refused, which saves
  // a lock call a record. It never opens or closes the file, so several threads may
  // read one open instance at once (while no thread opens or closes it): a record
  // whose lock is not granted within the retries (or cannot be had on this file
  // system), or that cannot be read, gives false at once, and a caller that wants the
  // rounds that reopen the file (and the report of a file system without locks) calls
  // `read` for it afterwards, with the same `wait` when it gave one, so that this
  // call's round counts. After a failure `out` may hold part of the record.
  bool readInto(std::int32_t n, Record& out, RecordWait* wait = nullptr) const {
    RecordWait fresh;
    return readOnce(n, &out, wait ? *wait : fresh);
  }

  // Reads records first to first + count - 1 into out[0] to out[count - 1], those of
  // them the file holds, under one shared lock of all their bytes: a pass over a whole
  // file in a few large reads instead of one lock per record, where a lock is dear (on
  // a network file system each is a round trip) and the caller wants the records as
  // they stood at one moment. The number of records read (fewer than `count` at the end
  // of the file, 0 past it), -1 when the lock was not had in every round or the read
  // failed. `recordBuffer` is untouched; after a failure `out` may hold part of the run.
  // A lock of the whole run keeps every writer of its records out while it lasts:
  // callers read a long file in runs of about a mebibyte.
  std::int32_t readRun(std::int32_t first, std::int32_t count, Record* out) {
    return RecordFileBase::readRun(first, count, out);
  }

  static constexpr std::uint16_t recordSize = sizeof(Record);
  // The records of a run of about a mebibyte, for `readRun`.
  static constexpr std::int32_t runRecords = sizeof(Record) >= (1 << 20) ? 1 : (1 << 20) / sizeof(Record);

  Record recordBuffer{};
};

}  // namespace korva
