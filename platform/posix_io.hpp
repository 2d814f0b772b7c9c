// Whole transfers and syncs on Linux descriptors, for the Linux platform's files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva::posix {

// pread or pwrite until the length is moved, the end of the file is met or an error
// occurs; the number of bytes moved.
std::size_t transferAt(int fd, void* buffer, std::size_t length, std::uint64_t offset, bool write);

// fsync, where a file that cannot be synced (a device, a FIFO) counts as done.
bool syncDescriptor(int fd);

}  // namespace korva::posix
