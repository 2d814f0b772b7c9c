// The Windows platform. Windows keeps the DOS sharing modes itself (the share flags
// of CreateFile) and has non-waiting byte-range locks (LockFileEx). Besides its own
// share modes an open publishes and tests the marker bytes of the Linux platform, so
// that Linux nodes and Windows nodes of one BBS directory respect each other's modes.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/directories.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "platform/program.hpp"
#include "platform/replacement.hpp"
#include "platform/share_markers.hpp"
#include "platform/terminal.hpp"
#include "platform/windows_io.hpp"
#include "platform/windows_path.hpp"

namespace korva {

using windows::widePath;

namespace {

// Messages end in a single line feed on every system: the standard streams write
// their bytes as they are, and standard input (a file piped to bbsdata users import)
// reads them as they are, CR LF and Ctrl-Z included.
[[maybe_unused]] const bool binaryStandardStreams = [] {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

OpenError openErrorFromLastError(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return OpenError::notFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenError::sharingConflict;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return OpenError::accessDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OpenError::noHandle;
    case ERROR_BUSY:
    case ERROR_NOT_READY:
      return OpenError::busy;
    default:
      return OpenError::other;
  }
}

HANDLE handleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// A lock is refused as a conflict only when another open holds the bytes; any
// other refusal comes from a file system that cannot keep such locks.
LockResult lockBytes(HANDLE h, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  OVERLAPPED o = windows::overlappedAt(offset);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(h, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o))
    return LockResult::granted;
  const DWORD e = ::GetLastError();
  return e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION || e == ERROR_IO_PENDING ? LockResult::conflict
                                                                                              : LockResult::notSupported;
}

bool unlockBytes(HANDLE h, std::uint64_t offset, std::uint64_t length) {
  OVERLAPPED o = windows::overlappedAt(offset);
  return ::UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o) != 0;
}

// Granted when no other open holds the marker at `offset` (see share_markers.hpp):
// tested with an exclusive lock given back at once. Refused, it is tried shared: a
// shared lock refused too means that only an exclusive one is there, another open's
// test, since this open holds the other marker of the pair; a shared lock granted
// means a holder, or a test that has just ended, so it is looked at again.
LockResult freeOfOthers(HANDLE h, std::uint64_t offset) {
  for (int tries = 1;; ++tries) {
    const LockResult exclusive = lockBytes(h, offset, 1, true);
    if (exclusive == LockResult::granted) unlockBytes(h, offset, 1);
    if (exclusive != LockResult::conflict) return exclusive;
    const LockResult shared = lockBytes(h, offset, 1, false);
    if (shared != LockResult::granted) return shared == LockResult::conflict ? LockResult::granted : shared;
    unlockBytes(h, offset, 1);
    if (tries == kMarkerTries) return LockResult::conflict;
    ::Sleep(0);
  }
}

OpenError refusal(LockResult r) {
  return r == LockResult::notSupported ? OpenError::locksNotSupported : OpenError::sharingConflict;
}

constexpr std::uint64_t kMarkers[] = {kAccessReadMarker, kAccessWriteMarker, kDenyReadMarker, kDenyWriteMarker};

// Gives back whatever markers the handle holds (an unlock of a byte it does not
// hold fails and changes nothing), so that other opens see them gone at once.
void releaseShareMarkers(HANDLE h) {
  for (std::uint64_t m : kMarkers) unlockBytes(h, m, 1);
}

// The markers of the Linux platform, with its rule: an open that holds the access
// marker of a pair refuses while another holds its deny marker, and the other way
// round. A Windows lock of a byte conflicts with every other lock of it, also one
// of the same handle, so an open cannot test a byte while holding its own shared
// lock of it. An open that holds both markers of a pair (read access and deny read,
// or write access and deny write) conflicts with every other holder of either byte,
// so it takes both exclusively, which tests and publishes in one step. An open that
// holds one marker of a pair takes it shared and then tests the other: taking before
// testing means two racing opens can both refuse, never both succeed.
OpenError takeShareMarkers(HANDLE h, bool wantRead, bool wantWrite, std::uint16_t sharing) {
  const bool denyRead = sharing == kDenyAll || sharing == kDenyRead;
  const bool denyWrite = sharing == kDenyAll || sharing == kDenyWrite;
  struct Pair {
    bool access, deny;
    std::uint64_t accessMarker, denyMarker;
  } pairs[] = {
      {wantRead, denyRead, kAccessReadMarker, kDenyReadMarker},
      {wantWrite, denyWrite, kAccessWriteMarker, kDenyWriteMarker},
  };
  for (const Pair& p : pairs) {
    const bool both = p.access && p.deny;
    for (const auto& [mine, marker] : {std::pair{p.access, p.accessMarker}, std::pair{p.deny, p.denyMarker}}) {
      if (!mine) continue;
      const LockResult taken = lockBytes(h, marker, 1, both);
      if (taken != LockResult::granted) return refusal(taken);
    }
  }
  for (const Pair& p : pairs) {
    if (p.access == p.deny) continue;
    const LockResult free = freeOfOthers(h, p.access ? p.denyMarker : p.accessMarker);
    if (free != LockResult::granted) return refusal(free);
  }
  return OpenError::none;
}

DWORD shareFlags(std::uint16_t sharing) {
  switch (sharing) {
    case kDenyAll: return 0;
    case kDenyWrite: return FILE_SHARE_READ;
    case kDenyRead: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// A FILETIME counts 100 ns steps since 1601; FileTime counts from 1970.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

class WindowsPlatform final : public Platform {
 public:
  std::uint8_t shareInstallCheck() override { return 0xFF; }

  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing,
                        OpenDisposition disposition, OpenError* error) override {
    const bool plus = std::strchr(mode, '+') != nullptr;
    const bool wantRead = mode[0] == 'r' || plus;
    const bool wantWrite = mode[0] != 'r' || plus;

    // Exactly the access the mode asks for, so the system's own share check follows
    // the DOS rules (a write-only open is not refused by another's deny read); the
    // attributes access lets the date of the file be set through any open.
    const DWORD access = (wantRead ? GENERIC_READ : 0) | (wantWrite ? GENERIC_WRITE : 0);
    const DWORD creation = disposition == OpenDisposition::openExisting ? OPEN_EXISTING : OPEN_ALWAYS;
    const std::wstring wide = widePath(path);
    HANDLE h = ::CreateFileW(wide.c_str(), access | FILE_WRITE_ATTRIBUTES, shareFlags(sharing), nullptr, creation,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
      h = ::CreateFileW(wide.c_str(), access, shareFlags(sharing), nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      OpenError why = openErrorFromLastError(::GetLastError());
      if (why == OpenError::notFound && windows::hasNameTooLong(path)) why = OpenError::other;
      // A directory is refused as access denied; it is no data file.
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      *error = why == OpenError::accessDenied && directory ? OpenError::notRegular : why;
      return nullptr;
    }
    const auto fail = [&](OpenError why) -> std::FILE* {
      releaseShareMarkers(h);
      ::CloseHandle(h);
      *error = why;
      return nullptr;
    };

    if (::GetFileType(h) != FILE_TYPE_DISK) return fail(OpenError::notRegular);  // a device such as NUL or CON
    if (const OpenError refused = takeShareMarkers(h, wantRead, wantWrite, sharing); refused != OpenError::none)
      return fail(refused);
    if (disposition == OpenDisposition::createOrTruncate) {
      FILE_END_OF_FILE_INFO end;
      end.EndOfFile.QuadPart = 0;
      if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return fail(openErrorFromLastError(::GetLastError()));
    }
    const int flags = _O_BINARY | (wantRead && wantWrite ? _O_RDWR : wantWrite ? _O_WRONLY : _O_RDONLY);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) return fail(OpenError::noHandle);
    std::FILE* stream = _fdopen(fd, wantRead && wantWrite ? "r+b" : wantWrite ? "wb" : "rb");
    if (!stream) {
      releaseShareMarkers(h);
      _close(fd);  // closes the handle too
      *error = OpenError::noHandle;
      return nullptr;
    }
    *error = OpenError::none;
    return stream;
  }

  std::FILE* openPlain(const char* path, const char* mode) override {
    return ::_wfopen(widePath(path).c_str(), std::wstring(mode, mode + std::strlen(mode)).c_str());
  }

  int close(std::FILE* stream) override {
    releaseShareMarkers(handleOf(stream));
    return std::fclose(stream);
  }

  std::size_t readAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset) override {
    return transferAt(stream, buffer, length, offset, false);
  }

  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length,
                      std::uint64_t offset) override {
    return transferAt(stream, const_cast<void*>(buffer), length, offset, true);
  }

  // LockFileEx takes either kind on any open, also an exclusive lock on a read-only one.
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return lockBytes(handleOf(stream), offset, length, kind == LockKind::exclusive);
  }

  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    return unlockBytes(handleOf(stream), offset, length);
  }

  // Windows does not say who holds a lock.
  std::string lockHolder(std::FILE*, std::uint64_t, std::uint64_t) override { return ""; }

  // Windows has no call that only asks: the lock, and its unlock when it was granted.
  LockResult testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    const HANDLE h = handleOf(stream);
    const LockResult result = lockBytes(h, offset, length, kind == LockKind::exclusive);
    if (result == LockResult::granted) unlockBytes(h, offset, length);
    return result;
  }

  void pause(unsigned milliseconds) override { ::Sleep(milliseconds); }

  bool exists(const char* path) override {
    return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::int64_t fileLengthAt(const char* path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }

  // One file is one volume and one file index, whatever the spelling or the link.
  bool isSameFile(std::FILE* stream, const char* path) override {
    HANDLE named = ::CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = ::GetFileInformationByHandle(handleOf(stream), &a) && ::GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(named);
    return same;
  }

  bool getFileTime(std::FILE* stream, FileTime* time) override {
    FILETIME written;
    if (!::GetFileTime(handleOf(stream), nullptr, nullptr, &written)) return false;
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime) -
        kTicksFrom1601To1970;
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
      rest += kTicksPerSecond;
      --seconds;
    }
    time->seconds = seconds;
    time->nanoseconds = rest * 100;
    return true;
  }

  bool setFileTime(std::FILE* stream, const FileTime& time) override {
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(time.seconds * kTicksPerSecond + time.nanoseconds / 100 + kTicksFrom1601To1970);
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ::SetFileTime(handleOf(stream), nullptr, nullptr, &written) != 0;
  }

  std::int64_t fileLength(std::FILE* stream) override {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(handleOf(stream), &size) ? size.QuadPart : -1;
  }

  bool truncateFile(std::FILE* stream, std::uint64_t length) override {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(handleOf(stream), FileEndOfFileInfo, &end, sizeof end) != 0;
  }

  ReplaceError createReplacement(const char* path, Replacement* replacement) override {
    return native::createReplacement(path, replacement);
  }

  // Windows has no call that starts writing a file out without waiting for it.
  void beginSync(std::FILE*) override {}

  // A file that cannot be flushed to a disk (a device) counts as done.
  bool syncFile(std::FILE* stream) override {
    return ::FlushFileBuffers(handleOf(stream)) || ::GetLastError() == ERROR_INVALID_FUNCTION ||
           ::GetLastError() == ERROR_INVALID_HANDLE;
  }

  ReplaceError replaceFile(Replacement& replacement) override { return native::replaceFile(replacement); }

  void discardReplacement(Replacement& replacement) override { native::discardReplacement(replacement); }

  bool removeFile(const char* path) override {
    return ::DeleteFileW(widePath(path).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }

 private:
  // A transfer at an offset moves the handle's file pointer, which is the stream's
  // position: it is put back, under a lock so that
  // threads moving records of one stream at once never put back each other's.
  static std::size_t transferAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset,
                                bool write) {
    static std::mutex positions;
    const std::lock_guard<std::mutex> hold(positions);
    HANDLE h = handleOf(stream);
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return 0;
    const std::size_t moved = windows::transferAt(h, buffer, length, offset, write);
    if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) return 0;
    return moved;
  }
};

}  // namespace

Platform& systemPlatform() {
  static WindowsPlatform instance;
  return instance;
}

// Windows names ignore case itself.
bool isDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDirectory(const std::string& path, OpenError* why) {
  if (!::CreateDirectoryW(windows::widePath(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    if (why) *why = openErrorFromLastError(::GetLastError());
    return false;
  }
  if (isDirectory(path)) return true;
  if (why) *why = OpenError::other;
  return false;
}

std::vector<std::string> subdirectories(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(windows::widePath(path + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = windows::narrowed(found.cFileName);
    if (name != "." && name != ".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(name);
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string nativePath(const std::string& path) { return path; }

// GetFullPathName takes "." and ".." out by the text, as the Linux half does.
std::string absolutePath(const std::string& path) {
  const std::wstring name = windows::widened(path);
  const DWORD n = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring whole(n, L'\0');
  const DWORD written = ::GetFullPathNameW(name.c_str(), n, whole.data(), nullptr);
  if (written == 0 || written >= n) return path;
  whole.resize(written);
  std::string out = windows::narrowed(whole);
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!words) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(windows::narrowed(words[i]));
  ::LocalFree(words);
  return out;
}

namespace {
UINT consoleCodePage = 0;  // the console's own, given back at the end
void giveBackConsoleCodePage() { ::SetConsoleOutputCP(consoleCodePage); }
}  // namespace

void showUtf8OnConsole() {
  if (!_isatty(_fileno(stdout)) && !_isatty(_fileno(stderr))) return;
  const UINT current = ::GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8 || consoleCodePage != 0 || !::SetConsoleOutputCP(CP_UTF8)) return;
  consoleCodePage = current;
  std::atexit(giveBackConsoleCodePage);
}

}  // namespace korva
