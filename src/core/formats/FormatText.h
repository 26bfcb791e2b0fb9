#pragma once
// Small helpers for the readers' messages: numbers in hex and text joined in one piece.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesper::formats {

inline std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[18];
  int n = 0;
  do {
    buffer[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text = "0x";
  while (n > 0) text += buffer[--n];
  return text;
}

namespace detail {
inline void Append(std::string& s, std::string_view part) { s += part; }
inline void Append(std::string& s, const char* part) { s += part; }
inline void Append(std::string& s, const std::string& part) { s += part; }
template <typename T>
  requires std::is_integral_v<T>
void Append(std::string& s, T value) {
  s += std::to_string(value);
}
}  // namespace detail

template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  (detail::Append(s, parts), ...);
  return s;
}

}  // namespace vesper::formats
