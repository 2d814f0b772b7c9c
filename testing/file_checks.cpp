/*
 * Reads and sets file times through a briefly opened stream, and builds and compares byte images
 * held in strings. The builder's calls chain, the wider numbers being made of single bytes, and
 * the comparison turns the first mismatch into a message.
 */
#include "testing/file_checks.hpp"

#include <cstdio>

namespace korva::testing {

namespace {

template <typename Use>
void withOpenFile(const std::string& path, Use use) {
  Platform& os = systemPlatform();
  OpenError error = OpenError::none;
  std::FILE* stream = os.openShared(path.c_str(), "rb", kDenyNone, OpenDisposition::openExisting, &error);
  if (!stream) return;
  use(os, stream);
  os.close(stream);
}

}  // namespace

FileTime fileTimeOf(const std::string& path) {
  FileTime time;
  withOpenFile(path, [&](Platform& os, std::FILE* stream) { os.getFileTime(stream, &time); });
  return time;
}

// Reads the time back through a second open, after the first stream is closed.
FileTime setFileTimeOf(const std::string& path, const FileTime& time) {
  withOpenFile(path, [&](Platform& os, std::FILE* stream) { os.setFileTime(stream, time); });
  return fileTimeOf(path);
}

// The text must end within the image: replace() would lengthen `bytes` if it ran past the end.
ExpectedBytes& ExpectedBytes::text(std::size_t offset, std::string_view text) {
  bytes.replace(offset, text.size(), text);
  return *this;
}

ExpectedBytes& ExpectedBytes::byte(std::size_t offset, std::uint8_t value) {
  bytes[offset] = static_cast<char>(value);
  return *this;
}

// 0x1234 at offset 10 puts 0x34 at 10 and 0x12 at 11, whatever the host's byte order.
ExpectedBytes& ExpectedBytes::le16(std::size_t offset, std::uint16_t value) {
  return byte(offset, value & 0xFF).byte(offset + 1, value >> 8);
}

ExpectedBytes& ExpectedBytes::le32(std::size_t offset, std::uint32_t value) {
  return le16(offset, value & 0xFFFF).le16(offset + 2, value >> 16);
}

std::uint16_t le16At(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                    static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}

std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  char line[160];
  // Reached when one string is a prefix of the other, as "ab" and "abc", so there is no differing
  // byte to show.
  if (at == actual.size() || at == expected.size()) {
    std::snprintf(line, sizeof line, "lengths differ: %zu bytes, expected %zu", actual.size(),
                  expected.size());
  } else {
    std::snprintf(line, sizeof line, "first difference at offset %zu: 0x%02X, expected 0x%02X", at,
                  static_cast<unsigned char>(actual[at]), static_cast<unsigned char>(expected[at]));
  }
  return line;
}

}  // namespace korva::testing
