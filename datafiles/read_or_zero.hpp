// Reading a record of a table that a new BBS has not yet written out in full.
#pragma once

#include <cstdint>

#include "datafiles/record_file.hpp"

namespace korva {

// Reads record n into the buffer. A record that lies beyond the end of the file
// has never been written: it reads as all zero, and writing it extends the file.
// False when the record could not be read otherwise (closed file, lock never granted).
template <typename Record>
bool readOrZero(RecordFile<Record>& file, std::int32_t n) {
  if (file.read(n)) return true;
  if (file.isOpen != 1 || n <= 0 || file.count() >= n) return false;
  file.recordBuffer = Record{};
  return true;
}

}  // namespace korva
