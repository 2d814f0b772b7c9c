#include "datafiles/undo_log.hpp"

#include "shareio/block_io.hpp"

namespace korva {

std::int64_t UndoLog::lengthOf(const RecordFileBase& file) {
  return file.isOpen == 1 ? fileLength(file.stream) : -1;
}

bool UndoLog::undo() {
  while (!steps_.empty()) {
    const Step step = std::move(steps_.back());
    steps_.pop_back();
    if (!step.takeBack() && step.written) {
      steps_.clear();
      return false;
    }
  }
  return true;
}

}  // namespace korva
