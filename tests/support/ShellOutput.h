#pragma once
// What a shell command prints on stdout, for tests that compare with the system's own tools.

#include <cstdio>
#include <string>

namespace vesper::testing {

// The command's stdout, with trailing newlines and spaces cut.
inline std::string ShellOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace vesper::testing
