// The one door to the operating system. Everything the DOS services did for the
// system (the file-sharing check, opens with a sharing mode, region locks, the
// pause, the existence test, file times) is reached through `Platform`, so that
// tests can put a scripted fake in its place and a Windows port replaces one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korva {

// Why an open failed. Only `sharingConflict` and `busy` can clear by waiting; every
// other failure is final and reported on the first attempt.
enum class OpenError {
  none,
  notFound,           // a missing file or a missing directory of its path
  sharingConflict,    // another open holds the file in a conflicting way
  accessDenied,       // file modes forbid it, or a read-only file system
  noHandle,           // this process has no free handle
  busy,               // a momentary refusal of the system (EAGAIN, EINTR, ETXTBSY, a full system file table)
  notRegular,         // a directory, a FIFO, a device: never a data or text file; the open never blocks on it
  locksNotSupported,  // the file system cannot hold the byte-range locks that sharing modes are kept with
  other,              // anything else (a name too long, a loop of symbolic links, ...)
};

// The answer to a region lock attempt, which never waits.
enum class LockResult {
  granted,
  conflict,      // another open holds a lock on some of the bytes: it may let go
  notSupported,  // the file system holding the file has no byte-range locks (ENOLCK, EOPNOTSUPP, EINVAL, ...)
};

// How an open treats the file's existing content.
enum class OpenDisposition {
  openExisting,     // the file must exist
  createOrTruncate, // created when missing, emptied after the share check passed
  createKeep,       // created when missing, never emptied (a file another node made meanwhile stays)
};

// The sharing values of the system's opens.
inline constexpr std::uint16_t kDenyAll = 16;
inline constexpr std::uint16_t kDenyWrite = 32;
inline constexpr std::uint16_t kDenyRead = 48;
inline constexpr std::uint16_t kDenyNone = 64;

// What a region lock keeps out. A lock taken around a read is shared: it keeps every
// exclusive lock of the same bytes out but lets other shared ones in, so readers never
// wait for readers. A lock taken around a write, and the update lock, are exclusive:
// they keep every other lock of the same bytes out. (Windows: LockFileEx, with
// LOCKFILE_EXCLUSIVE_LOCK for `exclusive`.)
enum class LockKind { shared, exclusive };

// A file's date and time of last change, at the platform's full precision.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// How a replacement puts the new content in place of the old.
enum class ReplaceWay {
  rename,   // a new file beside the old one takes its name in one step once it is whole
  inPlace,  // the finished content is written over the old file's own: it has other hard
            // links, or no rename can put a file in its place (a file mounted onto its
            // name, another file system)
  plain,    // no regular file (a device, a FIFO): written into with an ordinary open
};

// Why a replacement could not be made or put in place.
enum class ReplaceError {
  none,
  cannotOpen,  // a file this process may not write (read-only, a directory), a loop of
               // symbolic links, or a directory that is missing or takes no new file
  inUse,       // another program holds the file so that it can be neither replaced nor
               // written (Windows)
  failed,      // putting the new content in place failed: the old file is as it was,
               // except after an in-place write that failed midway
};

// A file being replaced whole. The new content is written through `stream` into a new
// file in the directory of the file replaced (the file a symbolic link at the path
// leads to), which has the old file's owner, permission bits and attributes from
// before its first byte. Where the system can, nothing is left of the new file whatever
// ends the process before it takes the old one's name: on Linux it has no name until
// then (O_TMPFILE), on Windows it is marked to go with its last handle. Elsewhere it has
// a name of its own beside the old file, which the platform removes when TERM, INT or
// HUP ends the process. A file-size limit, or a FIFO whose reader has gone, makes a
// write fail instead of ending the process (SIGXFSZ and SIGPIPE are ignored from the
// first replacement on). A path that leads to a device or a FIFO is written into as it
// is, with an ordinary open.
struct Replacement {
  std::FILE* stream = nullptr;  // the new content; its writer closes it
  ReplaceWay way = ReplaceWay::rename;
  // The platform's own: the file replaced, the new file's name while it has one, and
  // the platform's hold on the new file, which outlives the stream.
  std::string target, temporary;
  std::intptr_t held = -1;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The installation check of the file-sharing service: 0xFF when installed.
  virtual std::uint8_t shareInstallCheck() = 0;

  // Opens `path` (a DOS or native path) with a stream mode ("r+b", "w+b", "rb",
  // "wb") and a sharing value; the disposition says what happens to the file's
  // content. Returns an unbuffered-capable stream or null with `*error` set.
  virtual std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing,
                                OpenDisposition disposition, OpenError* error) = 0;

  // An ordinary open for text written for people: no sharing, no retries.
  virtual std::FILE* openPlain(const char* path, const char* mode) = 0;

  virtual int close(std::FILE* stream) = 0;

  // Move bytes at an offset of the stream's file, without using or moving the
  // stream's position: for the unbuffered data-file streams, whose records are
  // always moved at a known offset. Return the number of bytes moved.
  virtual std::size_t readAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset) = 0;
  virtual std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length,
                              std::uint64_t offset) = 0;

  // Region locks never wait: granted or refused at once. The unlock names
  // exactly a region that was locked.
  virtual LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length,
                                LockKind kind) = 0;
  virtual bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) = 0;

  // Whether a lock of this kind would be granted now, leaving nothing locked: one call
  // on Linux (F_OFD_GETLK); on Windows, which has no such call, the lock itself and
  // its unlock at once when granted.
  virtual LockResult testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) = 0;

  // Who holds a lock on some of these bytes, as far as the system can tell ("process
  // 1234 (name)"); empty when it cannot (an open-file-description lock on Linux, any
  // lock on Windows) or when nobody does.
  virtual std::string lockHolder(std::FILE* stream, std::uint64_t offset, std::uint64_t length) = 0;

  virtual void pause(unsigned milliseconds) = 0;

  // True when the path names an existing file or directory; opens nothing.
  virtual bool exists(const char* path) = 0;

  // The length in bytes of the file the path names, -1 when it names nothing; opens nothing.
  virtual std::int64_t fileLengthAt(const char* path) = 0;

  // True when `path` names the file open on the stream, by any spelling or through
  // another hard link; false also when the path names nothing.
  virtual bool isSameFile(std::FILE* stream, const char* path) = 0;

  virtual bool getFileTime(std::FILE* stream, FileTime* time) = 0;
  virtual bool setFileTime(std::FILE* stream, const FileTime& time) = 0;

  // The length of the stream's file in bytes, 64-bit; -1 when it cannot be had.
  // Neither the stream's position nor its buffer is touched.
  virtual std::int64_t fileLength(std::FILE* stream) = 0;

  // Cuts the stream's file back to `length` bytes: a record that a change appended
  // and then had to take back. False when the system refuses.
  virtual bool truncateFile(std::FILE* stream, std::uint64_t length) = 0;

  // Replacing a file whole or not at all (see `Replacement`). `createReplacement`
  // starts one for the file `path` names. `syncFile` makes what a stream wrote durable
  // (a file that cannot be synced, such as a device, counts as done); `beginSync` only
  // starts writing out what the stream wrote so far, without waiting, so that the
  // `syncFile` that follows has less left to wait for (a hint: where the system has no
  // such call it does nothing). Once its stream is written, synced and closed,
  // `replaceFile` puts the new content in place; `discardReplacement` gives it up
  // instead, after its stream is closed, and leaves the old file as it was. Either
  // ends the replacement.
  virtual ReplaceError createReplacement(const char* path, Replacement* replacement) = 0;
  virtual void beginSync(std::FILE* stream) = 0;
  virtual bool syncFile(std::FILE* stream) = 0;
  virtual ReplaceError replaceFile(Replacement& replacement) = 0;
  virtual void discardReplacement(Replacement& replacement) = 0;

  // Removes the file `path` names (a file, not a directory); true when it is gone.
  virtual bool removeFile(const char* path) = 0;
};

// The process-wide platform: the real operating system unless a test put another in place.
Platform& platform();

// The real operating system, also for fakes that pass calls through to it.
Platform& systemPlatform();

// Puts `replacement` in place of the current platform for the lifetime of this object.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// The separator used when the system joins a path to open, and appended to a typed directory.
#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// True for the characters that separate path components on this platform ('\' always counts).
inline bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace korva
