// The ring of 1024 bytes in each MWORK\WHOSON.DAT record, through which one program
// passes characters to another: a writer puts bytes at `ringHead`, a reader takes
// them from `ringTail`. Changes run under the file's update lock, so two processes
// of this system never lose a byte put nor take one twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datafiles/record_file.hpp"
#include "records/whos_on_record.hpp"

namespace korva {

inline constexpr std::uint16_t kRingSize = 1024;

// Opens MWORK\WHOSON.DAT under the main node on `file`.
void openWhosOn(RecordFile<WhosOnRecord>& file);

// 1 when bytes are pending in the ring of that record, else 0. One plain read.
std::int16_t ringPending(RecordFile<WhosOnRecord>& file, std::int16_t record);

// The next pending byte as 0 to 255, or -1 when none is pending (nothing is written then).
std::int16_t ringGet(RecordFile<WhosOnRecord>& file, std::int16_t record);

// Puts the low 8 bits of `byte` into the ring. A full ring (1023 pending) keeps what
// it holds and the byte is dropped. Returns the number of bytes stored, 1 or 0.
std::size_t ringPut(RecordFile<WhosOnRecord>& file, std::int16_t record, std::uint16_t byte);

// Puts every byte of `text` up to its first NUL into the ring, reading and writing
// the record once. The
// bytes that no longer fit once the ring is full are dropped; returns how many were
// stored, so that a writer can put the rest later.
std::size_t ringPutString(RecordFile<WhosOnRecord>& file, std::int16_t record, std::string_view text);

// A ring whose head or tail is 1024 or more lies outside the format: every operation
// reads it as empty and none changes it, so nothing passes through it again. Empties
// such a ring, under the file's update lock: both indices 0 and the reserved bytes
// zeroed, as every ring write leaves them; the ring's bytes stay. `*dropped` is what
// was pending, the bytes from the tail to the head with each index taken modulo 1024,
// as a writer that let an index run past 1023 meant them.
enum class RingEmptied { emptied, inFormat, failed };  // inFormat: nothing written
RingEmptied emptyStrayRing(RecordFile<WhosOnRecord>& file, std::int32_t record, std::uint16_t* dropped);

}  // namespace korva
