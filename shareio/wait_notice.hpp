// Telling the user that the program waits for another node. The library never prints:
// a program puts its handler in `waitHandler`, as it may put its own in `fatalHandler`,
// and every wait for an open, a record or an update lock that lasts more than a few
// seconds calls it once, with one line that says what the wait is for and who holds
// it, as far as the system can tell:
//
//   waiting for record 2 of /SRV/BBS/MWORK/USERS.DAT, locked by another process
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korva {

typedef void (*WaitHandler)(const char* notice);

// Null from the start of the program: nothing is told.
extern WaitHandler waitHandler;

// A wait is told once it has lasted this long.
inline constexpr unsigned kWaitNoticeMs = 3000;

// What a wait is for, as its caller names it, and whether it has been told already:
// a wait that goes on over several calls (the rounds of a record transfer) is told once.
struct WaitSubject {
  std::string_view path;    // the file as messages show it; empty: "a file"
  std::int64_t record = 0;  // the record waited for; 0: the bytes waited for, or the file
  bool told = false;
};

// "record 2 of PATH", "bytes 0 to 99 of PATH", or "PATH" for a wait of no bytes.
std::string waitedFor(const WaitSubject& subject, std::uint64_t offset, std::uint64_t length);

// Who holds a lock on some of the bytes, as far as the system can tell: "process 1234
// (name)", or "another process".
std::string heldBy(std::FILE* stream, std::uint64_t offset, std::uint64_t length);

// Once a wait for `subject` has lasted `waitedMs`, tells the handler "waiting for "
// followed by what `text` gives, once per subject; `text` is called only then.
template <typename Text>
void noteWait(WaitSubject& subject, unsigned waitedMs, Text text) {
  if (subject.told || waitedMs < kWaitNoticeMs || !waitHandler) return;
  subject.told = true;
  waitHandler(("waiting for " + text()).c_str());
}

}  // namespace korva
