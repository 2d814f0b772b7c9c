// Work and waits sized for the system the tests run on. The Windows build's tests
// run under Wine, where every lock and many file calls are a round trip to the one
// Wine server that all of the suite's processes share, and a process takes a good
// part of a second to start on a loaded machine: there a test of many operations
// does fewer rounds, still enough to show what it is for, and a bound on a wait for
// another process is longer.
#pragma once

namespace korva::testing {

#ifdef _WIN32
inline constexpr bool kUnderWine = true;
#else
inline constexpr bool kUnderWine = false;
#endif

// `onLinux`, or `underWine` in the Windows build.
template <typename T>
constexpr T linuxOrWine(T onLinux, T underWine) {
  return kUnderWine ? underWine : onLinux;
}

}  // namespace korva::testing
