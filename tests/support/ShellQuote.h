#pragma once
// A string as one word of a sh command line, whatever it holds.

#include <string>

namespace vesper::testing {

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace vesper::testing
