/*
 * Unwinds the log from its back, leaving it empty either way.
 */
#include "datafiles/undo_log.hpp"

namespace korva {

bool UndoLog::undo() {
  while (!steps_.empty()) {
    const Step step = std::move(steps_.back());
    steps_.pop_back();
    if (!step.takeBack() && step.written) {
      // Drops the older steps, so a repeated undo touches nothing and returns true.
      steps_.clear();
      return false;
    }
  }
  return true;
}

}  // namespace korva
