// Temporary directories and whole-file helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::testing {

// A fresh directory under the system's temporary directory, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  // A fresh directory under `parent` instead, such as a network share's mount.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined to `relative` with the native separator, which also replaces every '/' of it.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
// Makes the directory unless it is there and gives it every permission, as TempDir
// gives its own, so that a test may run a program as another user in it. Nothing is
// reported: a directory that could not be made fails the test where it is used.
void makeDirectoryForAll(const std::string& path);
std::int64_t fileLengthAt(const std::string& path);  // -1 when missing

// A FIFO at `path`, for the tests of files that are not regular files.
bool makeFifo(const std::string& path);

// A character device at `path` that is what /dev/null is (Linux, as root): a device to
// write into without touching the machine's own.
bool makeNullDevice(const std::string& path);

// True once another process has made `path`, false when it has not within `seconds`.
bool fileAppears(const std::string& path, int seconds);

#ifndef _WIN32
// Reads the FIFO at `path` from now on, on a thread of its own, whatever its writers do
// (none yet, or one that never comes): `finish`, once the writers are done, returns
// every byte read.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  std::string finish();

 private:
  struct State;
  State* state_;
};

// True when the file at `path` belongs to the user this process runs as.
bool ownedByThisUser(const std::string& path);

// A reader of the FIFO at `path` that goes away in the middle, as a pager quit early:
// it reads nothing and closes its end once a writer has filled the FIFO. `quit` waits
// for that (10 s at most) and says whether it found the FIFO full.
class FifoQuitter {
 public:
  explicit FifoQuitter(const std::string& path);
  ~FifoQuitter();
  FifoQuitter(const FifoQuitter&) = delete;
  FifoQuitter& operator=(const FifoQuitter&) = delete;
  bool quit();

 private:
  struct State;
  State* state_;
};
#endif

// The names in a directory, sorted.
std::vector<std::string> directoryNames(const std::string& path);

// Runs the test in `path` as the current directory while it lives, so that paths
// stored in records can be kept short under a long TMPDIR.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// A directory that a program run unprivileged (`runProgram`'s `asUnprivileged`)
// can reach, with copies of the programs it is to run: as root, under TMPDIR when
// every directory above it lets others pass, else under /tmp, /var/tmp or /dev/shm;
// as another user, under TMPDIR. `ok()` is false when no such place can be had.
class UnprivilegedPlace {
 public:
  UnprivilegedPlace();
  ~UnprivilegedPlace();
  UnprivilegedPlace(const UnprivilegedPlace&) = delete;
  UnprivilegedPlace& operator=(const UnprivilegedPlace&) = delete;

  bool ok() const { return !path_.empty(); }
  // True when the unprivileged program runs as another user than this process (as
  // nobody, this process being root), so that the two can hold different rights.
  bool separateUser() const;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Copies the program at `binary` here, executable by everyone; returns the copy's path.
  std::string copyProgram(const std::string& binary) const;

 private:
  std::string path_;
};

}  // namespace korva::testing
