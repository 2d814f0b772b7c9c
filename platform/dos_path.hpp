// DOS path names on a case-sensitive file system.
#pragma once

#include <string>

namespace korva {

// Turns a path as the system knows it ("C:\BBS\MWORK\USERS.DAT" style separators,
// any letter case) into the native path to open: every '\' becomes '/', and each
// component that does not exist with its exact spelling is replaced by the first
// entry of its directory that matches it ASCII case-insensitively. Components with
// no match keep their spelling, so a new file is created as it was named.
std::string resolveDosPath(const std::string& path);

}  // namespace korva
