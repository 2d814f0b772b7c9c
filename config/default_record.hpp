// Writing a configuration file's one default record, shared by the creators of
// SYSDAT1.DAT, SYSDAT2.DAT and NODE.DAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/defaults_result.hpp"
#include "datafiles/record_file.hpp"
#include "datafiles/update_lock.hpp"
#include "shareio/block_io.hpp"

namespace korva {

// True when the file at `path` holds at least one whole record of `size` bytes. A
// file that holds less (one that a creator which died left empty or short) counts
// as missing. Opens nothing.
bool holdsWholeRecord(const std::string& path, std::size_t size);

// Opens the file on `file` with `open` (created empty when missing) and, under its
// update lock, writes the buffer as record 1 unless the file holds a whole record by
// then: another creator finished first, and its record stays. `complete(record)`
// runs under the lock just before the write; anything but `created` from it is the
// result and nothing is written. The record goes into the file in place, never by
// a rename over it: a node that holds the file open goes on with the same file.
// `file` ends closed.
template <typename Record, typename Open, typename Complete>
DefaultsResult writeDefaultRecord(RecordFile<Record>& file, Open open, Complete complete) {
  open(file);
  if (file.isOpen != 1) return DefaultsResult::ioFailed;
  DefaultsResult result;
  {
    UpdateLock update(file);
    const std::int64_t length = update.held() ? fileLength(file.stream) : 0;
    if (!update.held())
      result = DefaultsResult::busy;
    else if (length < 0)
      result = DefaultsResult::ioFailed;  // a length not known could be a whole record
    else if (length >= static_cast<std::int64_t>(sizeof(Record)))
      result = DefaultsResult::alreadyPresent;
    else if ((result = complete(file.recordBuffer)) == DefaultsResult::created)
      result = file.write(1) ? DefaultsResult::created : DefaultsResult::ioFailed;
  }
  file.close();
  return result;
}

}  // namespace korva
