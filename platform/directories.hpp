// Directories: the ones the system makes for a new BBS, and the ones a tool looks
// through; each platform file defines them.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace korva {

// Makes the directory `path` (a DOS or native path) unless a file or directory of
// that name, in any letter case, is already there. True when the directory exists
// afterwards; else `why`, when given, says what the system answered (a file in the
// way is OpenError::other).
bool makeDirectory(const std::string& path, OpenError* why = nullptr);

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

// The names of the directories in the directory `path`, sorted, without "." and "..";
// empty when it cannot be read.
std::vector<std::string> subdirectories(const std::string& path);

}  // namespace korva
