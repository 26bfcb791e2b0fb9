#pragma once
// The rule for a disc name that extraction makes into one host file or folder: not empty, not
// "." or "..", and without '/', '\' or ':'.

#include <cstddef>
#include <string_view>

namespace vesper {

// Where the first '/', '\' or ':' lies, in one pass over the name; npos when there is none.
inline std::size_t HostSeparatorIn(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') return i;
  }
  return std::string_view::npos;
}

inline bool IsHostComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && HostSeparatorIn(name) == std::string_view::npos;
}

}  // namespace vesper
