/*
 * Converts text between UTF-8 and UTF-16 and shapes paths for the wide calls. widePath widens a
 * path, resolves it against the current directory and adds a long-path prefix only when the result
 * is long. A failed conversion gives an empty string, a failed resolution the path as given.
 */
#include "platform/windows_path.hpp"

#include <windows.h>

namespace korva::windows {

namespace {

// Paths from this length on are past what the calls take without the long-path form:
// a directory's path must leave room for a file name of 8.3 (MAX_PATH - 12).
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

std::wstring fullPathOf(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // The first call's count includes the terminating null, the second's does not; written >= n
  // means the path outgrew the buffer in between, as when the current directory changes.
  if (written == 0 || written >= n) return path;
  full.resize(written);
  return full;
}

}  // namespace

std::wstring widened(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrowed(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::wstring widePath(const std::string& path) {
  const std::wstring wide = widened(path);
  const std::wstring full = fullPathOf(wide);
  // The full path decides, so a short relative path in a deep directory still gets the prefix.
  if (full.size() < kShortPathLimit) return wide;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;  // already long form, a device
  // UNC replaces the two leading backslashes: \\server\share\f becomes \\?\UNC\server\share\f.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool hasNameTooLong(const std::string& path) {
  std::size_t run = 0;
  for (const char c : path) {
    run = c == '\\' || c == '/' ? 0 : run + 1;
    if (run > kLongestName) return true;
  }
  return false;
}

std::wstring fileNameOf(const std::wstring& path) {
  // The colon separates too, so C:DATA.DAT gives DATA.DAT.
  const std::size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

}  // namespace korva::windows
