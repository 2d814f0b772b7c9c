// Directories the system makes for a new BBS; each platform file defines them.
#pragma once

#include <string>

namespace korva {

// Makes the directory `path` (a DOS or native path) unless a file or directory of
// that name, in any letter case, is already there. True when the directory exists
// afterwards.
bool makeDirectory(const std::string& path);

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

}  // namespace korva
