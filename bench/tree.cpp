// Times the window's tree on an image: building it (BuildTree) and the first paint of the
// unfolded tree. Prints figures; asserts nothing.
//   bench-tree IMAGE [ROUNDS]     e.g. on the image of "bench-image entries" (100,000 entries)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QPixmap>

#include "support/ScriptedPort.h"
#include "ui/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
double Median(int rounds, F&& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(Ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-tree IMAGE [ROUNDS]\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  vesper::testing::ScriptedPort port;
  TForm1 form(&port);
  form.show();
  QApplication::processEvents();
  (void)form.grab();  // the window as the user first sees it: fonts loaded, painted once
  const auto openStart = Clock::now();
  form.OpenImageFromArgument(argv[1]);
  const double open = Ms(Clock::now() - openStart);
  if (!form.IsoOpen()) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const double reopen = Median(rounds, [&] {
    form.CloseGCIso1Click();
    form.OpenImageFromArgument(argv[1]);
  });
  const double build = Median(rounds, [&] { form.BuildTree(); });
  const double unfold = Median(rounds, [&] {
    form.TreeView1->collapseAll();
    form.TreeView1->expandAll();
    (void)form.TreeView1->grab();
  });
  std::printf("entries:                 %zu\n", form.TreeModel().NodeCount());
  std::printf("first open:              %.1f ms (once)\n", open);
  std::printf("close + open again:      %.1f ms (median of %d)\n", reopen, rounds);
  std::printf("BuildTree:               %.1f ms (median of %d)\n", build, rounds);
  std::printf("unfold all + paint:      %.1f ms (median of %d)\n", unfold, rounds);
  return 0;
}
