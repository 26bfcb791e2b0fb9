#include "cli/OutputCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace vesper::cli {

int FinishOutput(int rc) {
  errno = 0;
  std::cout.flush();
  const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!lost) return rc;
  const int err = errno;
  std::cerr << "vesper-cli: cannot write to standard output" << (err ? std::string(": ") + std::strerror(err) : "")
            << '\n';
  return 1;
}

}  // namespace vesper::cli
