/*
 * Reads the chosen write number from the environment once, on the first call, and counts later
 * calls against it.
 */
#include "WriteSeam.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace vesper {

namespace {

long KillAtWrite() {
  const char* value = std::getenv("VESPER_KILL_AT_WRITE");
  if (!value) return 0;
  try {
    return std::stol(value);
  } catch (...) {
    // A value that is not a number disables the kill.
    return 0;
  }
}

}  // namespace

void BeforeImageWrite() {
  static const long killAt = KillAtWrite();
  static long writes = 0;
  if (killAt > 0 && ++writes == killAt) std::raise(SIGKILL);
}

}  // namespace vesper
