#pragma once
// Forces the zero writes of the wipe to one pwrite each, as where io_uring is refused, for
// the life of the object (or leaves them as they are when off is given).

#include <cstdlib>

namespace vesper::testing {

class PlainWrites {
 public:
  explicit PlainWrites(bool on = true) {
    if (on) setenv("VESPER_PLAIN_WRITES", "1", 1);
  }
  ~PlainWrites() { unsetenv("VESPER_PLAIN_WRITES"); }
  PlainWrites(const PlainWrites&) = delete;
  PlainWrites& operator=(const PlainWrites&) = delete;
};

}  // namespace vesper::testing
