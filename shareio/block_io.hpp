// Block transfers under a byte-range lock of exactly the bytes moved.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/wait_notice.hpp"

namespace korva {

// Reads `count` items of `size` bytes at the stream's position, under a lock of
// exactly those bytes when sharing is installed and the length is not 0.
// Returns the number of whole items read; 0 when no lock was obtained.
std::uint16_t lockedRead(void* buffer, std::uint16_t size, std::uint16_t count, std::FILE* stream);

// The same for a write; the bytes reach the file before the lock is released.
std::uint16_t lockedWrite(const void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream);

// As above, at `offset` of an unbuffered stream (one that `sharedOpen` opened),
// without using or moving the stream's position: how records are moved. `lock`,
// when given, receives how the lock went (`granted` also when nothing was locked);
// `waiting` names what a long wait for the lock is told as (wait_notice.hpp); `look`
// says when a read looks for writers' claims (region_lock.hpp).
std::uint16_t lockedReadAt(void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream, std::uint64_t offset, LockResult* lock = nullptr,
                           WaitSubject* waiting = nullptr, ClaimLook look = ClaimLook::beforeLock);
std::uint16_t lockedWriteAt(const void* buffer, std::uint16_t size, std::uint16_t count,
                            std::FILE* stream, std::uint64_t offset, LockResult* lock = nullptr,
                            WaitSubject* waiting = nullptr);

// Reads `length` bytes at `offset` of an unbuffered stream under one shared lock of
// exactly those bytes, as `lockedReadAt` does for one record: a run of records read in
// one transfer, for a pass over a whole file where a lock per record is dear (on a
// network file system each lock is a round trip). The number of bytes read (fewer at
// the end of the file), 0 when no lock was obtained.
std::uint64_t lockedReadRunAt(void* buffer, std::uint64_t length, std::FILE* stream, std::uint64_t offset,
                              LockResult* lock = nullptr, WaitSubject* waiting = nullptr,
                              ClaimLook look = ClaimLook::beforeLock);

// The file's length in bytes, 64-bit (-1 when it cannot be had); the stream's
// position is kept. Nothing is locked.
std::int64_t fileLength(std::FILE* stream);

}  // namespace korva
