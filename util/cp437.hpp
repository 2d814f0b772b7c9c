// The DOS code page of the system's text fields (code page 437), both ways, from the
// project's own table: the results are the same on every machine, whatever its locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

// The Unicode character of each byte. Bytes 1 to 31 and 127 are the code page's
// graphic characters (0x01 is U+263A), as a DOS screen shows them; 0 is U+0000.
char32_t cp437ToUnicode(unsigned char byte);

// Decodes the UTF-8 character at `i`, advancing `i` past it; nothing (and `i` as it
// was) for a malformed sequence, also an overlong one or a surrogate.
std::optional<char32_t> nextUtf8(std::string_view text, std::size_t& i);

// Appends the character (up to U+10FFFF) to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The code-page bytes as UTF-8.
std::string cp437ToUtf8(std::string_view bytes);

// UTF-8 text as code-page bytes. Without a value when the text is not valid UTF-8
// or holds a character that the code page lacks; `*badAt` (when given) is then the
// byte offset in `utf8` of the first such character.
std::optional<std::string> utf8ToCp437(std::string_view utf8, std::size_t* badAt = nullptr);

}  // namespace korva
