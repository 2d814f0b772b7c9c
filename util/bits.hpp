// Bit sets stored in records: bit k is the bit of value 2^(k mod 8) in byte k div 8.
#pragma once

#include <cstdint>

namespace korva {

// Clears every bit from `first` up to the end of a set of `nbytes` bytes; the bits
// below `first` keep their values. Nothing changes when `first` is 8 * nbytes or more.
void clearBits(std::uint8_t* bits, std::int16_t first, std::int16_t nbytes);

}  // namespace korva
