// Paths as the system finds them, for what the tools show; each platform file defines them.
#pragma once

#include <string>

namespace korva {

// The path that an open of `path` opens: on Linux with every '\' a '/' and each
// component that is not there with its own spelling matched in any letter case, as
// opens match it; on Windows, which matches names itself, `path` as it is.
std::string nativePath(const std::string& path);

// `path` from the root: a relative path is taken from the current directory, and
// "." and ".." components and repeated separators are taken out, by the text alone
// (nothing needs to exist). A trailing separator is dropped. `path` itself when the
// current directory cannot be had.
std::string absolutePath(const std::string& path);

}  // namespace korva
