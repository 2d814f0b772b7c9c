/*
 * Checks the hand-written formatter against the C library: the same record goes through
 * formatUserBlock and through snprintf with the listing's formats, and the two results must match
 * byte for byte. The cases pair empty, ordinary and completely full records with numbers and
 * levels of different widths, and the two size constants are checked last.
 */
#include "tool/user_block.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace korva {
namespace {

template <std::size_t N>
int len(const TextField<N>& field) {
  // printf takes a `.*` precision as an int, not as a std::size_t.
  return static_cast<int>(field.length());
}

// The listing's formats, through printf.
std::string printfBlock(std::uint32_t number, const UserRecord& u) {
  char buffer[1024];
  // The precision bounds each read, since a full field has no NUL to stop at. At most 496 bytes
  // are formatted here, so the buffer never cuts the text.
  const int n = std::snprintf(
      buffer, sizeof buffer,
      "Record of user number: %lu  Security level: %4d\r\n"
      "Name:     %-61.*s\r\nAlias:    %-61.*s\r\nAddress1: %-41.*s\r\nAddress2: %-41.*s\r\n"
      "City:     %-31.*sState: %-31.*s\r\nCountry:  %-31.*sZip:   %-11.*s\r\nPhone:    %-31.*s\r\n",
      static_cast<unsigned long>(number), static_cast<int>(u.securityLevel.get()), len(u.name), u.name.bytes,
      len(u.alias), u.alias.bytes, len(u.address1), u.address1.bytes, len(u.address2), u.address2.bytes,
      len(u.city), u.city.bytes, len(u.state), u.state.bytes, len(u.country), u.country.bytes, len(u.zip),
      u.zip.bytes, len(u.phone), u.phone.bytes);
  // The ruled line is built separately from the formatter's own constant, so an error there shows
  // as a difference.
  return std::string(buffer, static_cast<std::size_t>(n)) + std::string(70, '\xCD') + "\r\n";
}

template <std::size_t N>
void fill(TextField<N>& field, char c) {
  std::memset(field.bytes, c, N);  // no NUL at all: the whole field is text
}

TEST(UserBlockTest, IsByteForByteWhatThePrintfFormatsGive) {
  UserRecord empty{};
  UserRecord full{};
  // Leaves no zero byte in the record; the different letters that follow make two swapped fields
  // visible.
  std::memset(&full, 'x', sizeof full);
  fill(full.name, 'N');
  fill(full.alias, '\xCD');
  fill(full.address1, 'A');
  fill(full.address2, 'B');
  fill(full.city, 'C');
  fill(full.state, 'S');
  fill(full.country, 'K');
  fill(full.zip, 'Z');
  fill(full.phone, 'P');
  UserRecord typical{};
  typical.name.set("John Smith");
  typical.alias.set("Smitty");
  typical.address1.set("12 Main Street");
  typical.city.set("Springfield");
  typical.state.set("Illinois");
  typical.country.set("USA");
  typical.zip.set("62701");
  typical.phone.set("217-555-0142");
  typical.name.bytes[20] = 'q';  // bytes after the NUL are not text

  // The levels lie on both sides of the four-column limit: -10 is padded, 9999 and -999 just fit,
  // 10000 and -32768 run over.
  const struct {
    std::uint32_t number;
    std::int16_t level;
    const UserRecord* user;
  } cases[] = {
      {7, 10, &typical},     {1, -1, &empty},       {65535, 0, &typical}, {4294967295u, -32768, &full},
      {10, 9999, &typical},  {100, -999, &empty},   {1000, 10000, &full}, {12345, 32767, &typical},
      {99, -10, &typical},   {0, 5, &empty},
  };
  char out[kMaxUserBlockBytes];
  for (const auto& c : cases) {
    // A copy, because several cases share one record and each sets its own level.
    UserRecord user = *c.user;
    user.securityLevel.set(c.level);
    const std::size_t n = formatUserBlock(out, c.number, user);
    // Stops the test before the next line could read past the end of `out`.
    ASSERT_LE(n, kMaxUserBlockBytes);
    EXPECT_EQ(std::string(out, n), printfBlock(c.number, user)) << c.number << " " << c.level;
  }
  // The largest block fills the room exactly; the smallest is as small as said.
  full.securityLevel.set(-32768);
  // 552 fixed bytes + 10 digits + 6 characters = 568. The level had to be set again because the
  // loop changed only copies.
  EXPECT_EQ(formatUserBlock(out, 4294967295u, full), kMaxUserBlockBytes);
  EXPECT_EQ(formatUserBlock(out, 1, empty), kMinUserBlockBytes);
}

}  // namespace
}  // namespace korva
