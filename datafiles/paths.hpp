// The two base directories and the joining of the system's relative names to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// The main node's directory, ending in a separator; the shared files lie under it.
extern std::string mainNodePath;
// The current node's directory, for the node's own files; empty unless a program sets it.
extern std::string nodePath;

// Joins `base` and a relative name as the system knows it ("MWORK\USERS.DAT"): the
// name's backslashes become the native separator, and a separator is put between
// the two unless `base` already ends in one. An empty base gives a path from the root.
std::string buildPath(std::string_view base, std::string_view relative);

// 1 when the path exists (nothing is opened), else 0.
std::int16_t fileExists(const std::string& path);

}  // namespace korva
