#include "tool/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafiles/instances.hpp"
#include "shareio/shared_open.hpp"

namespace korva {

namespace {

template <std::size_t N>
int len(const TextField<N>& field) {
  return static_cast<int>(field.length());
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
  // Buffered; its last bytes reach the disk when the end of the program closes every stream.
  std::FILE* out = openPlainStream("USER.LST", "wb");
  if (!out) {
    std::printf("Can't open USER.LST for writing!\n");
    std::exit(1);
  }
  for (std::int32_t i = 0; i < table.count; ++i) {
    const std::uint32_t number = table.entries[i].userNumber;
    const auto record = static_cast<std::int32_t>(number);
    if (!usersFile.read(record)) exitUnreadable(record);
    writeUserBlock(out, number, usersFile.recordBuffer);
  }
}

}  // namespace korva
