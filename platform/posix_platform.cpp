// The Linux platform. Sharing modes are kept with open-file-description locks on
// marker bytes far above every record, so they hold between processes, also on
// other machines that share the directory, and vanish when a process dies.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/directories.hpp"
#include "platform/dos_path.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "platform/posix_io.hpp"
#include "platform/program.hpp"
#include "platform/replacement.hpp"
#include "platform/share_markers.hpp"
#include "platform/terminal.hpp"

namespace korva {

namespace {

OpenError openErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return OpenError::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::accessDenied;
    case EISDIR:
    case ENXIO:  // a FIFO without a reader, a device without its hardware
    case ENODEV:
      return OpenError::notRegular;
    case EMFILE:
      return OpenError::noHandle;
    case EAGAIN:
    case EINTR:
    case ETXTBSY:
    case EBUSY:
    case ENFILE:
      return OpenError::busy;
    default:
      return OpenError::other;
  }
}

// A lock is refused as a conflict only when another open holds the bytes; any
// other refusal comes from a file system that cannot keep such locks.
LockResult setOfdLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return LockResult::granted;
  return errno == EAGAIN || errno == EACCES ? LockResult::conflict : LockResult::notSupported;
}

// The lock another open description holds on some of the bytes, of the kind `type`
// would conflict with: `found->l_type` is F_UNLCK when there is none. False when the
// file system cannot say.
bool ofdLockFound(int fd, short type, std::uint64_t offset, std::uint64_t length, struct flock* found) {
  std::memset(found, 0, sizeof *found);
  found->l_type = type;
  found->l_whence = SEEK_SET;
  found->l_start = static_cast<off_t>(offset);
  found->l_len = static_cast<off_t>(length);
  return ::fcntl(fd, F_OFD_GETLK, found) == 0;
}

// Whether another open holds the marker at `offset` (see share_markers.hpp): conflict
// for a holder; granted when the byte is free, or when only another open's test of it
// is there. `holdsPartner`: this open holds the other marker of the pair.
LockResult markerHeld(int fd, std::uint64_t offset, bool holdsPartner) {
  for (int tries = 1;; ++tries) {
    struct flock found;
    if (!ofdLockFound(fd, F_WRLCK, offset, 1, &found)) return LockResult::notSupported;
    if (found.l_type == F_UNLCK || (found.l_type == F_WRLCK && holdsPartner)) return LockResult::granted;
    if (tries == kMarkerTries) return LockResult::conflict;
    ::sched_yield();
  }
}

// The file-sharing service is the kernel's open-file-description locks, which came
// with Linux 3.15: the running kernel's release says whether it has them, without a
// file of its own that may not be creatable. Whether the file system of a data file
// keeps such locks is for its open to find out (and refuse with its own reason).
std::uint8_t kernelHasOfdLocks() {
  struct utsname system;
  if (::uname(&system) != 0) return 0xFF;  // the opens will tell
  unsigned major = 0, minor = 0;
  if (std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return 0xFF;
  return major > 3 || (major == 3 && minor >= 15) ? 0xFF : 0x00;
}

class PosixPlatform final : public Platform {
 public:
  std::uint8_t shareInstallCheck() override {
    static const std::uint8_t answer = kernelHasOfdLocks();
    return answer;
  }

  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing,
                        OpenDisposition disposition, OpenError* error) override {
    const bool plus = std::strchr(mode, '+') != nullptr;
    const bool wantRead = mode[0] == 'r' || plus;
    const bool wantWrite = mode[0] != 'r' || plus;
    const std::string native = resolveDosPath(path);

    // Every descriptor is readable where the file allows it: shared locks need that.
    // O_NONBLOCK: an open of a FIFO or a device must never wait; such a file is refused below.
    int flags = O_CLOEXEC | O_NONBLOCK | (wantWrite ? O_RDWR : O_RDONLY);
    if (disposition != OpenDisposition::openExisting) flags |= O_CREAT;
    int fd = ::open(native.c_str(), flags, 0666);
    // A network file system (GlusterFS) can refuse a create with EEXIST, although no
    // O_EXCL was asked, when another machine made the file a moment before: it is there
    // now, so the open is made again.
    for (int again = 0; fd < 0 && errno == EEXIST && again < 3; ++again) fd = ::open(native.c_str(), flags, 0666);
    if (fd < 0 && errno == EACCES && wantWrite && !wantRead)
      fd = ::open(native.c_str(), (flags & ~O_RDWR) | O_WRONLY, 0666);
    if (fd < 0) {
      *error = openErrorFromErrno(errno);
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      *error = OpenError::notRegular;
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    if (const OpenError refused = takeShareMarkers(fd, wantRead, wantWrite, sharing);
        refused != OpenError::none) {
      ::close(fd);  // drops the markers taken so far
      *error = refused;
      return nullptr;
    }
    if (disposition == OpenDisposition::createOrTruncate && ::ftruncate(fd, 0) != 0) {
      *error = openErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    std::FILE* stream = ::fdopen(fd, access == O_RDWR ? "r+b" : access == O_RDONLY ? "rb" : "wb");
    if (!stream) {
      *error = openErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    *error = OpenError::none;
    return stream;
  }

  std::FILE* openPlain(const char* path, const char* mode) override {
    return std::fopen(resolveDosPath(path).c_str(), mode);
  }

  int close(std::FILE* stream) override { return std::fclose(stream); }

  std::size_t readAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset) override {
    return posix::transferAt(::fileno(stream), buffer, length, offset, false);
  }

  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length,
                      std::uint64_t offset) override {
    return posix::transferAt(::fileno(stream), const_cast<void*>(buffer), length, offset, true);
  }

  // A shared lock needs a readable descriptor and an exclusive one a writable one;
  // the other way round the lock is refused as not supported, which waiting cannot clear.
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return setOfdLock(::fileno(stream), kind == LockKind::shared ? F_RDLCK : F_WRLCK, offset, length);
  }

  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    return setOfdLock(::fileno(stream), F_UNLCK, offset, length) == LockResult::granted;
  }

  // An open-file-description lock has no process (l_pid -1); a classic one, such as
  // another program's or a Windows node's under Wine (its server's), has.
  std::string lockHolder(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    struct flock found;
    if (!ofdLockFound(::fileno(stream), F_WRLCK, offset, length, &found) || found.l_type == F_UNLCK ||
        found.l_pid <= 0)
      return "";
    std::string holder = "process " + std::to_string(found.l_pid);
    char name[64] = {};
    if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(found.l_pid) + "/comm").c_str(), "re")) {
      if (std::fgets(name, sizeof name, comm)) holder += " (" + std::string(name, std::strcspn(name, "\n")) + ")";
      std::fclose(comm);
    }
    return holder;
  }

  LockResult testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    struct flock found;
    if (!ofdLockFound(::fileno(stream), kind == LockKind::shared ? F_RDLCK : F_WRLCK, offset, length, &found))
      return LockResult::notSupported;
    return found.l_type == F_UNLCK ? LockResult::granted : LockResult::conflict;
  }

  void pause(unsigned milliseconds) override {
    struct timespec ts{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  bool exists(const char* path) override {
    struct stat st;
    return ::stat(resolveDosPath(path).c_str(), &st) == 0;
  }

  std::int64_t fileLengthAt(const char* path) override {
    struct stat st;
    return ::stat(resolveDosPath(path).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }

  bool isSameFile(std::FILE* stream, const char* path) override {
    struct stat open, named;
    return ::fstat(::fileno(stream), &open) == 0 && ::stat(resolveDosPath(path).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  }

  bool getFileTime(std::FILE* stream, FileTime* time) override {
    struct stat st;
    if (::fstat(::fileno(stream), &st) != 0) return false;
    time->seconds = st.st_mtim.tv_sec;
    time->nanoseconds = st.st_mtim.tv_nsec;
    return true;
  }

  bool setFileTime(std::FILE* stream, const FileTime& time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds);
    return ::futimens(::fileno(stream), times) == 0;
  }

  std::int64_t fileLength(std::FILE* stream) override {
    struct stat st;
    return ::fstat(::fileno(stream), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }

  bool truncateFile(std::FILE* stream, std::uint64_t length) override {
    return ::ftruncate(::fileno(stream), static_cast<off_t>(length)) == 0;
  }

  ReplaceError createReplacement(const char* path, Replacement* replacement) override {
    return native::createReplacement(path, replacement);
  }

  void beginSync(std::FILE* stream) override {
    ::sync_file_range(::fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  bool syncFile(std::FILE* stream) override { return posix::syncDescriptor(::fileno(stream)); }

  ReplaceError replaceFile(Replacement& replacement) override { return native::replaceFile(replacement); }

  void discardReplacement(Replacement& replacement) override { native::discardReplacement(replacement); }

  bool removeFile(const char* path) override { return ::unlink(resolveDosPath(path).c_str()) == 0 || errno == ENOENT; }

 private:
  // Takes this open's access and deny markers, then refuses when another open
  // holds a marker that conflicts with them (DOS rules). Taking before testing
  // means two racing opens can both refuse, never both succeed.
  // A write-only descriptor cannot hold shared locks: it publishes no markers of
  // its own, but it still tests the others' before anything is truncated.
  static OpenError takeShareMarkers(int fd, bool wantRead, bool wantWrite, std::uint16_t sharing) {
    const bool publish = (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
    const bool denyRead = sharing == kDenyAll || sharing == kDenyRead;
    const bool denyWrite = sharing == kDenyAll || sharing == kDenyWrite;
    struct Marker {
      bool mine;
      std::uint64_t offset;
      std::uint64_t conflictsWith;
    } markers[] = {
        {wantRead, kAccessReadMarker, kDenyReadMarker},
        {wantWrite, kAccessWriteMarker, kDenyWriteMarker},
        {denyRead, kDenyReadMarker, kAccessReadMarker},
        {denyWrite, kDenyWriteMarker, kAccessWriteMarker},
    };
    for (const Marker& m : markers) {
      if (!m.mine || !publish) continue;
      const LockResult taken = setOfdLock(fd, F_RDLCK, m.offset, 1);
      if (taken == LockResult::notSupported) return OpenError::locksNotSupported;
      if (taken == LockResult::conflict) return OpenError::sharingConflict;
    }
    for (const Marker& m : markers) {
      if (!m.mine) continue;
      const LockResult other = markerHeld(fd, m.conflictsWith, publish);
      if (other == LockResult::notSupported) return OpenError::locksNotSupported;
      if (other == LockResult::conflict) return OpenError::sharingConflict;
    }
    return OpenError::none;
  }
};

}  // namespace

Platform& systemPlatform() {
  static PosixPlatform instance;
  return instance;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(resolveDosPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path, OpenError* why) {
  const std::string native = resolveDosPath(path);
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    if (why) *why = openErrorFromErrno(errno);
    return false;
  }
  if (isDirectory(native)) return true;
  if (why) *why = OpenError::other;
  return false;
}

std::vector<std::string> subdirectories(const std::string& path) {
  const std::string native = resolveDosPath(path);
  std::vector<std::string> names;
  DIR* d = ::opendir(native.c_str());
  if (!d) return names;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && isDirectory(native + "/" + name)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string nativePath(const std::string& path) { return resolveDosPath(path); }

std::string absolutePath(const std::string& path) {
  std::string whole = resolveDosPath(path);
  if (whole.empty() || whole[0] != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (!here) return path;
    whole = std::string(here) + "/" + whole;
    std::free(here);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; start <= whole.size(); start = end + 1) {
    end = std::min(whole.find('/', start), whole.size());
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Linux hands programs their arguments as the terminal typed them: UTF-8 today.
std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void showUtf8OnConsole() {}

}  // namespace korva
