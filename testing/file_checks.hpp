// Checks of a file's bytes and date for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace korva::testing {

// The file's date and time of last change, read and set through the real platform
// (a fake in place records nothing of it). A missing file reads as the zero time.
// Setting returns the time the file system kept, which is coarser than
// nanoseconds on some: compare with that.
FileTime fileTimeOf(const std::string& path);
FileTime setFileTimeOf(const std::string& path, const FileTime& time);

// The bytes a file is expected to hold, written out offset by offset: everything
// not named is zero.
struct ExpectedBytes {
  explicit ExpectedBytes(std::size_t size) : bytes(size, '\0') {}
  ExpectedBytes& text(std::size_t offset, std::string_view text);
  ExpectedBytes& byte(std::size_t offset, std::uint8_t value);
  ExpectedBytes& le16(std::size_t offset, std::uint16_t value);
  ExpectedBytes& le32(std::size_t offset, std::uint32_t value);
  std::string bytes;
};

// The 16-bit number stored low byte first at `offset` of `bytes`, as `le16` writes it.
std::uint16_t le16At(const std::string& bytes, std::size_t offset);

#ifdef _WIN32
// Windows file attributes, for the tests of what a replaced file keeps and what is refused.
enum class FileAttribute { readOnly, hidden };
bool setFileAttribute(const std::string& path, FileAttribute attribute, bool on);
bool hasFileAttribute(const std::string& path, FileAttribute attribute);
#endif

// "" when the two are equal, else where and how they first differ, for a test's message.
std::string firstDifference(const std::string& actual, const std::string& expected);

}  // namespace korva::testing
