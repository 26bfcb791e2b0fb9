// The time left that vesper-cli's byte bars show beside their rate.

#include <gtest/gtest.h>

#include "cli/CliPort.h"

TEST(ProgressBar, TimeLeftFollowsTheRateSoFar) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    const char* text;
  };
  for (const Case& c : {
           Case{0, 100, 5, ""},                        // nothing done yet: no rate
           Case{50, 100, 0.5, ""},                     // under a second: the rate says little
           Case{100, 100, 10, ""},                     // done
           Case{25, 100, 14, "0:42 left"},
           Case{1, 100, 1, "1:39 left"},
           Case{1, 10000, 10, "27:46:30 left"},
           Case{1, std::uint64_t{1} << 60, 100, "99:59:59 left"},  // capped, never garbage
       }) {
    EXPECT_EQ(vesper::cli::TimeLeftText(c.done, c.total, c.seconds), c.text) << c.done << "/" << c.total;
  }
}
