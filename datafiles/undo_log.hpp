// The writes of a change that spans records or files, each noted with what it
// replaced, so that a change that fails midway can be taken back:
//
//   UndoLog log;
//   if (!log.write(file, n, before) || !log.append(other, m)) { log.undo(); return failed; }
//
// Undo takes back the latest write first, so that the files pass back through the
// states the change went through, and it stops at a write it cannot take back: the
// files are then left in one of those states. The caller holds the files' update
// locks from the first write to the end of the undo.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "datafiles/record_file.hpp"
#include "shareio/block_io.hpp"

namespace korva {

class UndoLog {
 public:
  // Writes the file's buffer as record n, noting `before`, what record n holds now.
  template <typename Record>
  bool write(RecordFile<Record>& file, std::int32_t n, const Record& before) {
    const bool written = file.write(n);
    note([&file, n, before] {
      file.recordBuffer = before;
      return file.write(n);
    }, written);
    return written;
  }

  // Writes the file's buffer as record n at or beyond the end of the file, noting
  // the file's length, which the undo cuts it back to. Nothing is written when the
  // length cannot be had.
  template <typename Record>
  bool append(RecordFile<Record>& file, std::int32_t n) {
    const std::int64_t length = file.isOpen == 1 ? fileLength(file.stream) : -1;
    if (length < 0) return false;
    const bool written = file.write(n);
    note([&file, length] { return file.truncate(length); }, written);
    return written;
  }

  // Takes back every write noted, the latest first. False when a write that was made
  // could not be taken back; the undo stops there. A write that failed is taken back
  // too (it may have moved part of its bytes), but one that cannot be is passed over.
  bool undo();

  bool empty() const { return steps_.empty(); }

 private:
  struct Step {
    std::function<bool()> takeBack;
    bool written;
  };
  void note(std::function<bool()> takeBack, bool written) { steps_.push_back({std::move(takeBack), written}); }

  std::vector<Step> steps_;
};

}  // namespace korva
