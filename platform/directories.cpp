#include "platform/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_path.hpp"

namespace korva {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(resolveDosPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
  const std::string native = resolveDosPath(path);
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return isDirectory(native);
}

}  // namespace korva
