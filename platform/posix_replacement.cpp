// Replacing a file whole on Linux. The new file is made unnamed in the directory of
// the file it replaces (O_TMPFILE) and given a name only for the rename that puts it
// in place; where the file system cannot make unnamed files, it has a name of its own
// from the start, which a handler of TERM, INT and HUP removes.
#include "platform/replacement.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "platform/dos_path.hpp"
#include "platform/posix_io.hpp"

namespace korva::native {

using posix::syncDescriptor;
using posix::transferAt;

namespace {

// The one new file whose name a signal that ends the process removes. A second
// replacement with a name at the same time (no program of the system makes one) is
// not covered.
char pendingName[PATH_MAX];
std::atomic<bool> pendingNamed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previousActions[kEndingSignalCount];

// Removes the pending name, then lets the signal do what it did before.
void removePendingName(int signal) {
  if (pendingNamed.exchange(false)) ::unlink(pendingName);
  for (int i = 0; i < kEndingSignalCount; ++i)
    if (kEndingSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
  ::raise(signal);  // blocked until this handler returns, then delivered as before
}

// Once per process: the handler for each ending signal that is not ignored (a program
// started under nohup goes on ignoring HUP), and a file-size limit (EFBIG) or a FIFO
// whose reader has gone (EPIPE) that fails a write instead of ending the process.
void handleEndingSignals() {
  static const bool installed = [] {
    for (int i = 0; i < kEndingSignalCount; ++i) {
      struct sigaction& previous = previousActions[i];
      if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
      if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = removePendingName;
      sigemptyset(&action.sa_mask);
      ::sigaction(kEndingSignals[i], &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)installed;
}

// Published before the name exists, so that no moment is left uncovered.
void publish(const std::string& name) {
  if (pendingNamed.load() || name.size() >= sizeof pendingName) return;
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingNamed.store(true);
}

void unpublish(const std::string& name) {
  if (pendingNamed.load() && name == pendingName) pendingNamed.store(false);
}

std::string nameBeside(const std::string& target) {
  static std::mt19937_64 names{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(names()));
  return target + suffix;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path at the end of `path`'s symbolic links, which need not exist; false for a
// loop (past the kernel's own 40 links) or a link that cannot be read.
bool endOfLinks(std::string path, std::string* end) {
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *end = path;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || n >= static_cast<ssize_t>(link.size())) return false;
    link.resize(static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
  }
  return false;
}

std::string procPath(std::intptr_t fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when the unnamed file open on `fd` can be named later: linkat reaches it
// through /proc, which must be there and lead to it.
bool nameable(int fd) {
  struct stat byProc, byFd;
  return ::stat(procPath(fd).c_str(), &byProc) == 0 && ::fstat(fd, &byFd) == 0 &&
         byProc.st_dev == byFd.st_dev && byProc.st_ino == byFd.st_ino;
}

// The new file, open for reading and writing: unnamed where the file system can make
// one, else under a name of its own beside `target` (in `*temporary`).
int createNewFile(const std::string& target, mode_t mode, std::string* temporary) {
  const int unnamed = ::open(directoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (unnamed >= 0 && nameable(unnamed)) return unnamed;
  if (unnamed >= 0)
    ::close(unnamed);
  else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)  // EISDIR: a kernel without O_TMPFILE
    return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = nameBeside(target);
    publish(candidate);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *temporary = candidate;
      return fd;
    }
    const int why = errno;
    unpublish(candidate);
    if (why != EEXIST) return -1;
  }
  return -1;
}

// The unnamed new file named beside its target, for the rename.
bool giveName(Replacement& r) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = nameBeside(r.target);
    publish(candidate);
    if (::linkat(AT_FDCWD, procPath(r.held).c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      r.temporary = candidate;
      return true;
    }
    const int why = errno;
    unpublish(candidate);
    if (why != EEXIST) return false;
  }
  return false;
}

// The finished new file written over the target's own bytes, then cut to its length
// and synced: the target is whole once this succeeds, and begins with the new content
// and ends with the old where a write fails midway.
ReplaceError writeInPlace(int from, const std::string& target) {
  struct stat st;
  if (::fstat(from, &st) != 0) return ReplaceError::failed;
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (!buffer || to < 0) {
    if (to >= 0) ::close(to);
    return ReplaceError::failed;
  }
  bool written = true;
  for (std::uint64_t at = 0; written && at < length; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - at));
    written = transferAt(from, buffer.get(), n, at, false) == n && transferAt(to, buffer.get(), n, at, true) == n;
  }
  written = written && ::ftruncate(to, static_cast<off_t>(length)) == 0 && syncDescriptor(to);
  const bool closed = ::close(to) == 0;
  return written && closed ? ReplaceError::none : ReplaceError::failed;
}

// Gives the owner and permission bits of the file replaced to the new one, where this
// process may give them. It was made with the owner's bits only, so that no one else
// could open it meanwhile.
void keepOwnerAndModes(int fd, const struct stat& old) {
  [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
  [[maybe_unused]] const int modes = ::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

ReplaceError createReplacement(const char* path, Replacement* replacement) {
  Replacement& r = *replacement;
  r = Replacement{};
  std::string target;
  if (!endOfLinks(resolveDosPath(path), &target)) return ReplaceError::cannotOpen;
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return ReplaceError::cannotOpen;
  if (exists && S_ISDIR(old.st_mode)) return ReplaceError::cannotOpen;
  handleEndingSignals();
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or a FIFO is written into, as an ordinary open of it does (a FIFO's
    // open waits for its reader).
    r.way = ReplaceWay::plain;
    r.stream = std::fopen(target.c_str(), "wb");
    return r.stream ? ReplaceError::none : ReplaceError::cannotOpen;
  }
  if (exists) {
    // Only a file that an ordinary open may write is replaced.
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return ReplaceError::cannotOpen;
    ::close(probe);
    if (old.st_nlink > 1) r.way = ReplaceWay::inPlace;  // a rename would part the names
  }
  const int fd = createNewFile(target, exists ? (old.st_mode & S_IRWXU) : 0666, &r.temporary);
  if (fd < 0) return ReplaceError::cannotOpen;
  if (exists) keepOwnerAndModes(fd, old);
  r.target = target;
  r.held = fd;
  const int writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  r.stream = writer < 0 ? nullptr : ::fdopen(writer, "wb");
  if (!r.stream) {
    if (writer >= 0) ::close(writer);
    discardReplacement(r);
    return ReplaceError::cannotOpen;
  }
  return ReplaceError::none;
}

ReplaceError replaceFile(Replacement& r) {
  ReplaceError result = ReplaceError::none;
  if (r.way == ReplaceWay::rename) {
    if (r.temporary.empty() && !giveName(r)) {
      result = ReplaceError::failed;
    } else if (::rename(r.temporary.c_str(), r.target.c_str()) == 0) {
      unpublish(r.temporary);
      r.temporary.clear();  // it is the target's name now
    } else if (errno == EBUSY || errno == EXDEV || errno == EPERM) {
      // The target is a mount point, or on another file system, or another user's in a
      // sticky directory (as /tmp is): written as an ordinary open of it would write it.
      r.way = ReplaceWay::inPlace;
    } else {
      result = ReplaceError::failed;
    }
  }
  if (r.way == ReplaceWay::inPlace) result = writeInPlace(static_cast<int>(r.held), r.target);
  discardReplacement(r);
  return result;
}

void discardReplacement(Replacement& r) {
  if (!r.temporary.empty()) {
    ::unlink(r.temporary.c_str());
    unpublish(r.temporary);
  }
  if (r.held >= 0) ::close(static_cast<int>(r.held));
  r = Replacement{};
}

}  // namespace korva::native
