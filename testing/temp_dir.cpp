#include "testing/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korva::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korva-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  ::chmod(pattern.c_str(), 0777);  // a test may run the tool as another user
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void makeDirectory(const std::string& path) {
  ::mkdir(path.c_str(), 0777);
  ::chmod(path.c_str(), 0777);
}

long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  if (::chdir(path.c_str()) != 0) std::abort();
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (::chdir(previous_.c_str()) != 0) std::abort();
}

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
