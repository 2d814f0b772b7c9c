/*
 * Builds the block by passing one write position through a chain of small helpers: each writes at
 * the pointer it is given and returns the position just past its bytes. Neither a bounds check nor
 * a closing NUL is made, so the caller's buffer must hold the largest block.
 */
#include "tool/user_block.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

namespace korva {

namespace {

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The field's text, left-aligned in `width` columns (%-Ns): no field is wider than
// its column, so nothing is ever cut.
template <std::size_t Width, std::size_t N>
char* putColumn(char* out, const TextField<N>& field) {
  // Keeps Width - length below from wrapping around: a field's text is at most its N bytes, so the
  // blank count is never negative.
  static_assert(N <= Width);
  const std::size_t length = field.length();
  std::memcpy(out, field.bytes, length);
  std::memset(out + length, ' ', Width - length);
  return out + Width;
}

// %d of an unsigned number; %4d of a signed one, right-aligned in at least 4 columns.
char* putNumber(char* out, std::uint32_t value) { return std::to_chars(out, out + 10, value).ptr; }
char* putRightAligned4(char* out, int value) {
  char digits[12];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  // 10 gives two blanks and "10"; -999 fills the four columns exactly; -32768 takes six, which
  // pushes the rest of the block along instead of being cut.
  if (length < 4) out = static_cast<char*>(std::memset(out, ' ', 4 - length)) + (4 - length);
  return put(out, {digits, length});
}

constexpr std::string_view kRuledLine =
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\r\n";
// 70 bytes of 0xCD and CR LF; a miscounted row above stops the build.
static_assert(kRuledLine.size() == 72);

}  // namespace

std::size_t formatUserBlock(char* const out, std::uint32_t userNumber, const UserRecord& u) {
  char* p = put(out, "Record of user number: ");
  p = putNumber(p, userNumber);
  p = put(p, "  Security level: ");
  p = putRightAligned4(p, u.securityLevel.get());
  p = put(p, "\r\nName:     ");
  p = putColumn<61>(p, u.name);
  p = put(p, "\r\nAlias:    ");
  p = putColumn<61>(p, u.alias);
  p = put(p, "\r\nAddress1: ");
  p = putColumn<41>(p, u.address1);
  p = put(p, "\r\nAddress2: ");
  p = putColumn<41>(p, u.address2);
  p = put(p, "\r\nCity:     ");
  p = putColumn<31>(p, u.city);
  p = put(p, "State: ");
  p = putColumn<31>(p, u.state);
  p = put(p, "\r\nCountry:  ");
  p = putColumn<31>(p, u.country);
  p = put(p, "Zip:   ");
  p = putColumn<11>(p, u.zip);
  p = put(p, "\r\nPhone:    ");
  p = putColumn<31>(p, u.phone);
  p = put(p, "\r\n");
  p = put(p, kRuledLine);
  // Labels, columns and the ruled line take 552 bytes; user number 7 at level 10 adds 1 + 4,
  // giving 557.
  return static_cast<std::size_t>(p - out);
}

}  // namespace korva
