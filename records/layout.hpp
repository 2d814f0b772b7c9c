// Building blocks of the record layouts: byte arrays and little-endian integers of
// alignment 1, so that a layout struct is the file's bytes on every compiler and host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace korva {

template <typename T>
struct LeInt {
  static_assert(std::is_integral_v<T>);
  std::uint8_t bytes[sizeof(T)];

  T get() const {
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<std::make_unsigned_t<T>>((v << 8) | bytes[i]);
    return static_cast<T>(v);
  }
  void set(T value) {
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, v = static_cast<decltype(v)>(v >> 8))
      bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
  }
};

using Le16 = LeInt<std::uint16_t>;
using LeS16 = LeInt<std::int16_t>;
using Le32 = LeInt<std::uint32_t>;
using LeS32 = LeInt<std::int32_t>;

// A NUL-terminated text in a field of N bytes; it holds at most N - 1 characters.
// The accessors never read past the field, also when it holds no NUL.
template <std::size_t N>
struct TextField {
  char bytes[N];

  std::size_t length() const {
    const void* nul = std::memchr(bytes, 0, N);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : N;
  }
  std::string_view view() const { return {bytes, length()}; }
  bool empty() const { return bytes[0] == 0; }

  // Stores `text` and its NUL and leaves the bytes after them as they were.
  // Refuses (and changes nothing) when the text does not fit.
  bool set(std::string_view text) {
    if (text.size() > N - 1) return false;
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = 0;
    return true;
  }
};

template <std::size_t N>
using Bytes = std::uint8_t[N];

}  // namespace korva
