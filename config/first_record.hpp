// Record 1 of a configuration file moved on the file's open stream, for the steps
// that hold the file's update lock. A RecordFile transfer that fails opens its file
// again, and that close would drop the update lock the stream holds; these give up
// instead, under the same record lock as every other transfer.
#pragma once

#include <cstdio>

#include "datafiles/record_file.hpp"
#include "shareio/block_io.hpp"

namespace korva {

// Reads record 1 into `into`; false (and `into` unchanged) when the file holds no
// whole record or its lock was not obtained.
template <typename Record>
bool readFirstRecord(RecordFile<Record>& file, Record& into) {
  Record incoming;
  if (file.isOpen != 1 || std::fseek(file.stream, 0, SEEK_SET) != 0 ||
      lockedReadAt(&incoming, sizeof(Record), 1, file.stream, 0) != 1)
    return false;
  into = incoming;
  return true;
}

// Writes the file's `recordBuffer` as record 1.
template <typename Record>
bool writeFirstRecord(RecordFile<Record>& file) {
  return file.isOpen == 1 && std::fseek(file.stream, 0, SEEK_SET) == 0 &&
         lockedWriteAt(&file.recordBuffer, sizeof(Record), 1, file.stream, 0) == 1;
}

}  // namespace korva
