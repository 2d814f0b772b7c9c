/*
 * A lock-free first look at the length; writeDefaultRecord measures again under its lock.
 */
#include "config/default_record.hpp"

#include "platform/platform.hpp"

namespace korva {

bool holdsWholeRecord(const std::string& path, std::size_t size) {
  // Signed comparison: unsigned, a length of -1 would pass as a whole record.
  return platform().fileLengthAt(path.c_str()) >= static_cast<std::int64_t>(size);
}

}  // namespace korva
