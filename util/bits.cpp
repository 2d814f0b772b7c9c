/*
 * Clears the tail of a bit set, bit by bit.
 */
#include "util/bits.hpp"

namespace korva {

void clearBits(std::uint8_t* bits, std::int16_t first, std::int16_t nbytes) {
  const long end = 8L * nbytes;
  // A negative first counts as 0.
  for (long k = first < 0 ? 0 : first; k < end; ++k)
    bits[k / 8] = static_cast<std::uint8_t>(bits[k / 8] & ~(1u << (k % 8)));
}

}  // namespace korva
