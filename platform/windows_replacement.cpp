// Replacing a file whole on Windows. The new file lies beside the old one under a name
// of its own, marked for deletion from its first moment, so that it goes with its last
// handle however the process ends; the mark is taken back only for the rename that
// puts it in place. A file that another program holds open so that no rename can
// replace it is written in place, where that program lets writers in.
#include "platform/replacement.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/windows_io.hpp"
#include "platform/windows_path.hpp"

namespace korva::native {

using windows::fileNameOf;
using windows::transferAt;
using windows::widePath;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a new file takes over from the one it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE heldHandle(const Replacement& r) { return reinterpret_cast<HANDLE>(r.held); }

// Marks the file open on `h` to go with its last handle, or takes the mark back.
bool markForDeletion(HANDLE h, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Takes the mark back; true only when the file is no longer going to go, so that a
// file renamed into place is never one that its close deletes.
bool unmarkForDeletion(HANDLE h) {
  FILE_STANDARD_INFO standard;
  return markForDeletion(h, false) && ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
         !standard.DeletePending;
}

// Renames the file open on `h` over `name`, in its own directory. POSIX semantics first
// (Windows 10 and later): they replace a file whose readers let it be deleted, and those
// go on reading the old content; the older rename where the system has no such rename.
bool renameOver(HANDLE h, const std::wstring& name) {
  const std::size_t bytes = name.size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  // FileRenameInfoEx (22 in the SDK, whose headers name it only for builds aimed at later
  // systems) takes flags where FileRenameInfo takes its one BOOLEAN, at the same place.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  const DWORD size = static_cast<DWORD>(buffer.size());
  if (::SetFileInformationByHandle(h, kFileRenameInfoEx, info, size)) return true;
  const DWORD e = ::GetLastError();
  if (e != ERROR_INVALID_PARAMETER && e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION) return false;
  std::memset(buffer.data(), 0, sizeof flags);
  info->ReplaceIfExists = TRUE;
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, size) != 0;
}

// The finished new file written over the target's own bytes, then cut to its length
// and flushed: the target is whole once this succeeds, and begins with the new content
// and ends with the old where a write fails midway.
ReplaceError writeInPlace(HANDLE from, const std::wstring& target) {
  HANDLE to = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (to == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? ReplaceError::inUse : ReplaceError::failed;
  LARGE_INTEGER size;
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  bool written = buffer && ::GetFileSizeEx(from, &size);
  const std::uint64_t length = written ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  for (std::uint64_t at = 0; written && at < length; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(length - at < kChunk ? length - at : kChunk);
    written = transferAt(from, buffer.get(), n, at, false) == n && transferAt(to, buffer.get(), n, at, true) == n;
  }
  if (written) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    written = ::SetFileInformationByHandle(to, FileEndOfFileInfo, &end, sizeof end) && ::FlushFileBuffers(to);
  }
  const bool closed = ::CloseHandle(to) != 0;
  return written && closed ? ReplaceError::none : ReplaceError::failed;
}

// Decides what becomes of an existing target, as an ordinary open for writing would:
// one that is read-only, or that another program holds so that neither a writer nor a
// rename can get at it, is refused; one with other hard links is written in place.
ReplaceError examineTarget(const std::wstring& target, DWORD attributes, Replacement* r) {
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return ReplaceError::cannotOpen;
  HANDLE h = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(h) != FILE_TYPE_DISK)
      r->way = ReplaceWay::plain;
    else if (::GetFileInformationByHandle(h, &information) && information.nNumberOfLinks > 1)
      r->way = ReplaceWay::inPlace;
    ::CloseHandle(h);
    return ReplaceError::none;
  }
  if (::GetLastError() != ERROR_SHARING_VIOLATION) return ReplaceError::cannotOpen;
  // Writers are kept out; a rename may still replace it if its holder lets a delete in.
  h = ::CreateFileW(target.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? ReplaceError::inUse : ReplaceError::cannotOpen;
  ::CloseHandle(h);
  return ReplaceError::none;
}

// The new file beside `path`, marked for deletion, with `attributes`; its name in `*temporary`.
HANDLE createNewFile(const std::string& path, DWORD attributes, std::string* temporary) {
  static std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(names()));
    const std::string candidate = path + suffix;
    HANDLE h = ::CreateFileW(widePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             nullptr, CREATE_NEW, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) return h;
    markForDeletion(h, true);  // where the file system cannot, the discard still removes it by name
    *temporary = candidate;
    return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

ReplaceError createReplacement(const char* path, Replacement* replacement) {
  Replacement& r = *replacement;
  r = Replacement{};
  const std::wstring target = widePath(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (const ReplaceError refused = examineTarget(target, attributes, &r); refused != ReplaceError::none)
      return refused;
    if (r.way == ReplaceWay::plain) {  // a device: written into, as an ordinary open of it does
      r.stream = ::_wfopen(target.c_str(), L"wb");
      return r.stream ? ReplaceError::none : ReplaceError::cannotOpen;
    }
  }
  HANDLE h = createNewFile(path, exists ? (attributes & kKeptAttributes) : FILE_ATTRIBUTE_NORMAL, &r.temporary);
  if (h == INVALID_HANDLE_VALUE) return ReplaceError::cannotOpen;
  r.target = path;
  r.held = reinterpret_cast<std::intptr_t>(h);
  HANDLE writer = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &writer, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    discardReplacement(r);
    return ReplaceError::cannotOpen;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_BINARY | _O_WRONLY);
  r.stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!r.stream) {
    if (fd < 0)
      ::CloseHandle(writer);
    else
      _close(fd);
    discardReplacement(r);
    return ReplaceError::cannotOpen;
  }
  return ReplaceError::none;
}

ReplaceError replaceFile(Replacement& r) {
  ReplaceError result = ReplaceError::none;
  HANDLE h = heldHandle(r);
  const std::wstring target = widePath(r.target);
  if (r.way == ReplaceWay::rename) {
    if (unmarkForDeletion(h) && renameOver(h, fileNameOf(target))) {
      r.temporary.clear();  // it is the target's name now
    } else {
      const DWORD e = ::GetLastError();
      markForDeletion(h, true);
      // Another program holds the target open: written in place, where it lets writers in.
      if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
        r.way = ReplaceWay::inPlace;
      else
        result = ReplaceError::failed;
    }
  }
  if (r.way == ReplaceWay::inPlace) result = writeInPlace(h, target);
  discardReplacement(r);
  return result;
}

void discardReplacement(Replacement& r) {
  if (r.held != -1) ::CloseHandle(heldHandle(r));
  if (!r.temporary.empty()) ::DeleteFileW(widePath(r.temporary).c_str());
  r = Replacement{};
}

}  // namespace korva::native
