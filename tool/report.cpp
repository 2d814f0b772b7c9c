#include "tool/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafiles/instances.hpp"
#include "platform/platform.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

namespace {

constexpr const char* kListing = "USER.LST";

template <std::size_t N>
int len(const TextField<N>& field) {
  return static_cast<int>(field.length());
}

// The new listing while it is being written. Whatever ends the program before it
// is in place (an unreadable record, a fatal reopen, a failed write) removes it,
// through a handler that runs before the end of the program closes every stream.
struct PendingListing {
  std::FILE* stream = nullptr;
  StreamId id = 0;
  std::string temporary;
} pending;

void discardPendingListing() {
  if (pending.temporary.empty()) return;
  if (pending.stream) closeStream(pending.stream, pending.id);
  platform().removeFile(pending.temporary.c_str());
  pending = PendingListing{};
}

[[noreturn]] void cannotOpen() {
  std::printf("Can't open USER.LST for writing!\n");
  std::exit(1);
}

// True when USER.LST is missing or is a file this process may write; opened
// without emptying it, and closed again.
bool listingWritable() {
  Platform& os = platform();
  if (!os.exists(kListing)) return true;
  std::FILE* probe = os.openPlain(kListing, "r+b");
  if (!probe) return false;
  os.close(probe);
  return true;
}

std::FILE* startListing() {
  static bool handlerRegistered = false;
  if (!handlerRegistered) {
    handlerRegistered = true;
    std::atexit(discardPendingListing);
  }
  if (!listingWritable()) cannotOpen();
  std::string temporary;
  std::FILE* out = platform().createReplacement(kListing, &temporary);
  if (!out) cannotOpen();
  pending = {out, registerStream(out), temporary};
  return out;
}

// Everything written, flushed, on the disk and closed, then put in place in one step.
void finishListing() {
  Platform& os = platform();
  std::FILE* out = pending.stream;
  const bool written = !std::ferror(out) && std::fflush(out) == 0 && os.syncFile(out);
  const bool closed = closeStream(out, pending.id) == 0;
  pending.stream = nullptr;
  if (!written || !closed || !os.replaceFile(pending.temporary.c_str(), kListing)) {
    std::printf("Unable to write USER.LST\n");
    std::exit(1);  // the handler removes the new file
  }
  pending = PendingListing{};
}

}  // namespace

void writeUserBlock(std::FILE* out, unsigned long userNumber, const UserRecord& u) {
  static const char ruled[] =
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\r\n";
  static_assert(sizeof ruled - 1 == 72);

  std::fprintf(out, "Record of user number: %lu  Security level: %4d\r\n", userNumber,
               static_cast<int>(u.securityLevel.get()));
  std::fprintf(out, "Name:     %-61.*s\r\n", len(u.name), u.name.bytes);
  std::fprintf(out, "Alias:    %-61.*s\r\n", len(u.alias), u.alias.bytes);
  std::fprintf(out, "Address1: %-41.*s\r\n", len(u.address1), u.address1.bytes);
  std::fprintf(out, "Address2: %-41.*s\r\n", len(u.address2), u.address2.bytes);
  std::fprintf(out, "City:     %-31.*sState: %-31.*s\r\n", len(u.city), u.city.bytes, len(u.state),
               u.state.bytes);
  std::fprintf(out, "Country:  %-31.*sZip:   %-11.*s\r\n", len(u.country), u.country.bytes,
               len(u.zip), u.zip.bytes);
  std::fprintf(out, "Phone:    %-31.*s\r\n", len(u.phone), u.phone.bytes);
  std::fwrite(ruled, 1, sizeof ruled - 1, out);
}

void writeReport(const SortTable& table) {
  std::FILE* out = startListing();
  for (std::int32_t i = 0; i < table.count; ++i) {
    const std::uint32_t number = table.entries[i].userNumber;
    const auto record = static_cast<std::int32_t>(number);
    if (!usersFile.read(record)) exitUnreadable(record);
    writeUserBlock(out, number, usersFile.recordBuffer);
  }
  finishListing();
}

}  // namespace korva
