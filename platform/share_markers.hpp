// The lock map of every data file. Record and region locks of the system lie in
// the first 4 GiB; the bytes far above them carry the sharing modes, the update lock
// and the claims of waiting writers, which no record transfer ever touches. Linux
// and Windows nodes lock the same bytes.
//
//   0 to 2^32 - 1                  record and region locks, exactly as the callers ask
//   2^62 + 1, + 2                  access markers: read, write (shared, for as long as an open lasts)
//   2^62 + 3, + 4                  deny markers: deny read, deny write (likewise)
//   2^62 + 8                       update lock: exclusive, across one read-modify-write
//   2^62 + 2^32 + o, length n      a writer's claim on the region [o, o + n): exclusive,
//                                  from the writer's first refusal until it has released
//                                  the region; readers of those bytes test it first and give way
//   2^62 + 2^33                    a writer's claim on the update lock: exclusive, from the
//                                  writer's first refusal until it holds the update lock;
//                                  a process that takes the update lock shared tests it first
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

// Where a writer that readers keep out claims the region it waits for, so that
// readers give way to it: the claim on [o, o + n) lies at kWaitingWriterBase + o.
inline constexpr std::uint64_t kWaitingWriterBase = kMarkerBase + kLockMapEnd;

// Where a change refused the update lock claims it, past every region's claim, so that
// readers that take the update lock shared give way to it.
inline constexpr std::uint64_t kUpdateLockClaim = kWaitingWriterBase + kLockMapEnd;

// How an open tells another open's test of a marker from a holder of it, the same on
// Linux and Windows. An open tests the marker that conflicts with one it holds (read
// access against deny read, write access against deny write, and the other way round).
// A Windows open tests a marker by locking it exclusively for a moment; no open holds a
// marker exclusively for longer while this one holds the other marker of its pair, so
// an exclusive lock found there is another open's test, never a holder. A shared lock
// is a holder, unless it has gone by one of kMarkerTries looks taken at once (a Windows
// open's test can take a shared one for a moment too). An open's own marker refused
// when it takes it is always a conflict: a test in the way comes from an open that
// holds the other marker of the pair, which conflicts with this one's.
inline constexpr int kMarkerTries = 4;

}  // namespace korva
