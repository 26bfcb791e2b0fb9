#pragma once
// The rule for a disc name that extraction makes into one host file or folder: not empty, not
// "." or "..", and without '/', '\' or ':'.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vesper {

// Where the first '/', '\' or ':' lies; npos when there is none. Three searches by the C
// library, which reads many bytes at a time: every name of every table is checked.
inline std::size_t HostSeparatorIn(std::string_view name) {
  if (name.empty()) return std::string_view::npos;  // memchr takes no null pointer, even for 0 bytes
  const char* const begin = name.data();
  const char* end = begin + name.size();
  for (const char separator : {'/', '\\', ':'}) {
    if (const void* at = std::memchr(begin, separator, static_cast<std::size_t>(end - begin))) {
      end = static_cast<const char*>(at);  // later searches need only look before it
    }
  }
  return end == begin + name.size() ? std::string_view::npos : static_cast<std::size_t>(end - begin);
}

inline bool IsHostComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && HostSeparatorIn(name) == std::string_view::npos;
}

}  // namespace vesper
