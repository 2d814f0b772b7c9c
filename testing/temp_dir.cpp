/*
 * Gives tests directories of their own and helpers that write, read and list what is in them. The
 * default TempDir constructor passes the system's temporary directory to the other one, which
 * claims a random name there, and the destructor removes the whole tree. ScopedWorkingDirectory
 * changes the current directory of the whole process, so nested ones must end in reverse order.
 */
#include "testing/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"

namespace korva::testing {

namespace fs = std::filesystem;

namespace {

// The system's temporary directory: TMPDIR (or /tmp) on Linux, TMP or TEMP on Windows.
fs::path temporaryBase() {
#ifdef _WIN32
  std::error_code ignored;
  return fs::temp_directory_path(ignored);
#else
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return base && *base ? base : "/tmp";
#endif
}

}  // namespace

TempDir::TempDir() : TempDir(temporaryBase().string()) {}

TempDir::TempDir(const std::string& parent) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // 11 characters of prefix and 16 hex digits make 27, which with the final zero fit the 32
    // bytes.
    std::snprintf(name, sizeof name, "korva-test-%08x%08x", random(), random());
    const fs::path dir = fs::path(parent) / name;
    std::error_code error;
    // False without an error when the name is already there, so a directory someone else made is
    // never adopted; a missing parent uses up all 100 attempts and aborts.
    if (!fs::create_directory(dir, error)) continue;
    fs::permissions(dir, fs::perms::all, error);  // a test may run the tool as another user
    path_ = dir.string();
    return;
  }
  std::abort();
}

std::string TempDir::operator/(const std::string& relative) const {
  std::string joined = path_ + kNativeSeparator + relative;
  // Starts behind path_, which keeps its own spelling: where the separator is a backslash, "a/b"
  // adds "\a\b".
  for (std::size_t i = path_.size(); i < joined.size(); ++i)
    if (joined[i] == '/') joined[i] = kNativeSeparator;
  return joined;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Through fs::path, whose Windows streams take paths of any length.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives "" just as an empty one does; fileLengthAt tells them apart, with -1
// against 0.
std::string readFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool fileAppears(const std::string& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The path is looked for before the clock, so even 0 seconds gives it one look. True means that
  // the name exists, not that its contents are complete.
  while (!pathExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool pathExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void makeDirectoryForAll(const std::string& path) {
  std::error_code ignored;
  fs::create_directory(path, ignored);
  fs::permissions(path, fs::perms::all, ignored);
}

std::int64_t fileLengthAt(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A directory that cannot be opened gives the end iterator, and so an empty list.
  for (const auto& entry : fs::directory_iterator(path, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) : previous_(fs::current_path().string()) {
  fs::current_path(path);  // throws, and so fails the test, when it cannot
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace korva::testing
