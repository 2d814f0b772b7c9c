#include "platform/dos_path.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>

namespace korva {

namespace {

bool existsExactly(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The name of the entry of `dir` that equals `name` but for ASCII case, or `name`.
std::string matchInDirectory(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string resolveDosPath(const std::string& path) {
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  if (native.empty() || existsExactly(native)) return native;

  // Walk the components, keeping what exists and matching what does not.
  std::string out;
  std::size_t pos = 0;
  if (native[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool resolving = true;  // once a component is missing, deeper ones cannot exist
  while (pos <= native.size()) {
    std::size_t end = native.find('/', pos);
    if (end == std::string::npos) end = native.size();
    std::string name = native.substr(pos, end - pos);
    if (!name.empty() && name != "." && name != ".." && resolving) {
      std::string dir = out.empty() ? std::string() : out;
      std::string candidate = out + name;
      if (!existsExactly(candidate)) {
        name = matchInDirectory(dir, name);
        if (!existsExactly(out + name)) resolving = false;
      }
    }
    out += name;
    if (end < native.size()) out += '/';
    pos = end + 1;
  }
  return out;
}

}  // namespace korva
