// Where the time of a wipe goes: planning (one read of the table, the sorted search), handing
// the zero writes to the kernel (batched through io_uring, then one pwrite each) and syncing
// the image, each timed alone in one process, RUNS times; prints the medians of wall-clock and
// CPU time (of every thread of the process, io_uring's workers included).
//   bench-wipe-split IMAGE [RUNS]     (the image is wiped, RUNS times over)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/WipeCommand.h"
#include "core/GCISO.h"
#include "core/TrustedLayout.h"

using namespace vesper;
using namespace vesper::commands;

namespace {

double Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall-clock and CPU milliseconds of the steps timed with it.
struct Times {
  std::vector<double> wall, cpu;

  template <typename Step>
  auto Time(Step&& step) {
    const double w = Now(CLOCK_MONOTONIC), c = Now(CLOCK_PROCESS_CPUTIME_ID);
    auto r = step();
    wall.push_back(Now(CLOCK_MONOTONIC) - w);
    cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - c);
    return r;
  }
  std::string Medians() const { return Median(wall) + " wall " + Median(cpu) + " CPU"; }

  static std::string Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char s[32];
    std::snprintf(s, sizeof s, "%8.1f", v[v.size() / 2]);
    return s;
  }
};

struct Split {
  Times write, flush;
};

// Writes the plan's zeros and syncs, timing each step; false when a step failed.
bool Wipe(GCISO& iso, const WipePlan& plan, Split& split) {
  const LayoutCheck check = CheckLayoutForWriting(iso);
  if (!check.trusted) return false;
  ImageWriter writer = check.trusted->Writer();
  writer.Batched();  // the ring is set up before the clock starts
  const bool written = split.write.Time(
      [&] { return writer.WriteZeros(plan.fileGapWrites).Ok() && writer.WriteZeros(plan.tocGapWrites).Ok(); });
  const bool flushed = split.flush.Time([&] { return writer.Flush(); });
  return written && flushed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-wipe-split IMAGE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  GCISO iso;
  if (!iso.Open(argv[1], OpenMode::ReadWrite)) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  Times plan;
  Split batched, plain;
  WipePlan p;
  for (int i = 0; i < runs; ++i) {
    p = plan.Time([&] { return PlanWipe(iso); });
    setenv("VESPER_PLAIN_WRITES", "0", 1);
    if (!Wipe(iso, p, batched)) return 1;
    setenv("VESPER_PLAIN_WRITES", "1", 1);
    if (!Wipe(iso, p, plain)) return 1;
  }
  const auto count = [](const std::vector<Extent>& v) {
    std::int64_t writes = 0;
    for (const Extent& e : v) writes += (e.Length() + (1 << 20) - 1) >> 20;
    return writes;
  };
  std::printf("%lld bytes in %lld writes; medians of %d runs, ms\n",
              static_cast<long long>(p.fileGapBytes + p.tocGapBytes),
              static_cast<long long>(count(p.fileGapWrites) + count(p.tocGapWrites)), runs);
  std::printf("plan (table read, sorted search)  %s\n", plan.Medians().c_str());
  std::printf("writes, batched through io_uring  %s   sync %s\n", batched.write.Medians().c_str(),
              batched.flush.Medians().c_str());
  std::printf("writes, one pwrite each           %s   sync %s\n", plain.write.Medians().c_str(),
              plain.flush.Medians().c_str());
  return 0;
}
