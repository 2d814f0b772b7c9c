// One user's block of USER.LST, formatted without the C library's printf: nine lines
// with CR LF ends, the fields padded with blanks to their columns, byte for byte
// what the listing's printf formats give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/user_record.hpp"

namespace korva {

// The most bytes a block can take (a 10-digit user number, a 6-character level and
// every field full) and the fewest (a 1-digit number and a level of up to 4).
inline constexpr std::size_t kMaxUserBlockBytes = 568;
inline constexpr std::size_t kMinUserBlockBytes = 557;

// Writes the block of `user` at `out`, which has room for kMaxUserBlockBytes, and
// returns the number of bytes written.
std::size_t formatUserBlock(char* out, std::uint32_t userNumber, const UserRecord& user);

}  // namespace korva
