// Paths as Windows' wide calls take them, past the old limit of 260 characters.
#pragma once

#include <cstddef>
#include <string>

namespace korva::windows {

// Text inside the system is UTF-8, paths and the programs' words included (the ANSI
// code page cannot carry every character); Windows takes and gives it wide.
std::wstring widened(const std::string& text);
std::string narrowed(const std::wstring& text);

// `path` for the wide calls: as it is while its full path is short, else the long-path
// form of the full path ("\\?\C:\...", "\\?\UNC\server\share\..."), which has no such limit.
std::wstring widePath(const std::string& path);

// No file system holds a name (a component of a path) longer than this.
inline constexpr std::size_t kLongestName = 255;

// True when a component of `path` is longer than kLongestName: a name too long, which
// some systems report as a file not found.
bool hasNameTooLong(const std::string& path);

// The file name at the end of a path, for a rename within its directory.
std::wstring fileNameOf(const std::wstring& path);

}  // namespace korva::windows
