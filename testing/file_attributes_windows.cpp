// Windows file attributes for tests.
#include <windows.h>

#include "testing/file_checks.hpp"

namespace korva::testing {

namespace {

DWORD bitOf(FileAttribute attribute) {
  return attribute == FileAttribute::readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_HIDDEN;
}

}  // namespace

// Changes one bit and writes the others back as read.
bool setFileAttribute(const std::string& path, FileAttribute attribute, bool on) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD changed = on ? attributes | bitOf(attribute) : attributes & ~bitOf(attribute);
  // Windows expresses "no attributes" as FILE_ATTRIBUTE_NORMAL, valid only alone: clearing the
  // sole read-only bit leaves 0, which becomes that value.
  return ::SetFileAttributesA(path.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed) != 0;
}

bool hasFileAttribute(const std::string& path, FileAttribute attribute) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would seem
  // to have both attributes.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & bitOf(attribute));
}

}  // namespace korva::testing
