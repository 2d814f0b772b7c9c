/*
 * Tests for and makes a single directory, on Windows by the path as given, elsewhere by the path
 * resolveDosPath matches on disk. A creation's result rests on the directory test that ends it.
 */
#include "platform/directories.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_path.hpp"
#endif

namespace korva {

#ifdef _WIN32
// Windows names ignore case itself.
bool isDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDirectory(const std::string& path) {
  if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return isDirectory(path);
}
#else
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(resolveDosPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
  const std::string native = resolveDosPath(path);
  // EEXIST goes on to the test below: an existing directory gives true, a file of that name false.
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return isDirectory(native);
}
#endif

}  // namespace korva
