// The parts of the temporary-file support that only Linux has: FIFOs and devices,
// and places that a program run as another user can reach.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.hpp"

namespace korva::testing {

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

bool makeNullDevice(const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }

struct FifoReader::State {
  int fd = -1;
  std::atomic<bool> writersDone{false};
  std::string bytes;
  std::thread reader;
};

// Opened without waiting for a writer; a read that finds no writer gives 0 at once,
// which counts as the end only once the writers are done.
FifoReader::FifoReader(const std::string& path) : state_(new State) {
  state_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  state_->reader = std::thread([s = state_] {
    char buffer[65536];
    while (s->fd >= 0) {
      const bool last = s->writersDone.load();
      const ssize_t n = ::read(s->fd, buffer, sizeof buffer);
      if (n > 0) {
        s->bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (last && (n == 0 || errno != EINTR)) {
        break;
      } else {
        pollfd wait = {s->fd, POLLIN, 0};
        ::poll(&wait, 1, 10);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no writer: POLLHUP at once
      }
    }
  });
}

std::string FifoReader::finish() {
  state_->writersDone.store(true);
  if (state_->reader.joinable()) state_->reader.join();
  return state_->bytes;
}

FifoReader::~FifoReader() {
  finish();
  if (state_->fd >= 0) ::close(state_->fd);
  delete state_;
}

bool ownedByThisUser(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

struct FifoQuitter::State {
  int fd = -1;
  bool full = false;
  std::thread watcher;
};

FifoQuitter::FifoQuitter(const std::string& path) : state_(new State) {
  state_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  state_->watcher = std::thread([s = state_] {
    const int capacity = s->fd < 0 ? -1 : ::fcntl(s->fd, F_GETPIPE_SZ);
    for (int ms = 0; capacity > 0 && ms < 10000 && !s->full; ++ms) {
      int queued = 0;
      s->full = ::ioctl(s->fd, FIONREAD, &queued) == 0 && queued >= capacity;
      if (!s->full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
  });
}

bool FifoQuitter::quit() {
  if (state_->watcher.joinable()) state_->watcher.join();
  return state_->full;
}

FifoQuitter::~FifoQuitter() {
  quit();
  delete state_;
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
