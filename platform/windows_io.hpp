// Whole transfers at an offset of Windows handles, for the Windows platform's files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace korva::windows {

// An OVERLAPPED that names `offset`, for the calls that take one on a synchronous handle.
OVERLAPPED overlappedAt(std::uint64_t offset);

// ReadFile or WriteFile at the offset until the length is moved, the end of the file
// is met or an error occurs; the number of bytes moved. It moves the handle's file
// pointer: a caller that keeps a position there puts it back.
std::size_t transferAt(HANDLE h, void* buffer, std::size_t length, std::uint64_t offset, bool write);

}  // namespace korva::windows
