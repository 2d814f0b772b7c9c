#include "tool/report.hpp"

#include <cstring>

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

}  // namespace korva
