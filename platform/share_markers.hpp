// The lock map of every data file. Record and region locks of the system lie in
// the first 4 GiB; the bytes far above them carry the sharing modes and the
// update lock, which no record transfer ever touches.
#pragma once

#include <cstdint>

namespace korva {

// The end of the record and region locks: their offsets are 32-bit.
inline constexpr std::uint64_t kLockMapEnd = std::uint64_t{1} << 32;

inline constexpr std::uint64_t kMarkerBase = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kAccessReadMarker = kMarkerBase + 1;
inline constexpr std::uint64_t kAccessWriteMarker = kMarkerBase + 2;
inline constexpr std::uint64_t kDenyReadMarker = kMarkerBase + 3;
inline constexpr std::uint64_t kDenyWriteMarker = kMarkerBase + 4;
inline constexpr std::uint64_t kUpdateLockOffset = kMarkerBase + 8;

}  // namespace korva
