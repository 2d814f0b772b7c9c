// The parts of the temporary-file support that only Linux has: FIFOs, and places
// that a program run as another user can reach.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.hpp"

namespace korva::testing {

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

namespace {

// True when others may pass through every directory from the root down to `dir`.
bool othersCanReach(const std::string& dir) {
  std::filesystem::path at = std::filesystem::absolute(dir);
  for (;;) {
    struct stat st;
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

std::string makeReachableDirectory(const std::string& base, bool byOthers) {
  std::string pattern = base + "/korva-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) return "";
  ::chmod(pattern.c_str(), 0777);
  if (!byOthers || othersCanReach(pattern)) return pattern;
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return "";
}

}  // namespace

UnprivilegedPlace::UnprivilegedPlace() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string own = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // Another user runs the program as itself: file modes bind it, and TMPDIR is its own.
  const bool root = ::geteuid() == 0;
  for (const std::string& base : {own, std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm")}) {
    path_ = makeReachableDirectory(base, root);
    if (!path_.empty() || !root) return;
  }
}

bool UnprivilegedPlace::separateUser() const { return ::geteuid() == 0; }

UnprivilegedPlace::~UnprivilegedPlace() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string UnprivilegedPlace::copyProgram(const std::string& binary) const {
  const std::string copy = path_ + "/" + std::filesystem::path(binary).filename().string();
  std::error_code error;
  std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing, error);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace korva::testing
