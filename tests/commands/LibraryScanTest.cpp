// The library scan as a command: its progress covers the whole library once, and a stop keeps
// the rows already handed over.

#include <gtest/gtest.h>

#include <set>

#include "ScanLibrary.h"
#include "ScriptedPort.h"
#include "commands/LibraryScan.h"

using namespace vesper;
namespace vt = vesper::testing;
using commands::ScanRow;

namespace {

// Asks to stop once `after` rows have come.
class StoppingPort : public vt::ScriptedPort {
 public:
  std::size_t rows = 0;
  std::size_t after = SIZE_MAX;
  bool CancelRequested() override { return rows >= after; }
  void Progress(std::int64_t done, std::int64_t total) override { progress.push_back({done, total}); }
};

}  // namespace

TEST(LibraryScan, ProgressRunsOverTheWholeLibraryInDiscBytes) {
  vt::ScanLibrary s;
  StoppingPort port;
  std::uint64_t discBytes = 0;
  const auto summary = commands::ScanLibrary(port, {{s.lib.string()}, {}, false, 2}, [&](const ScanRow& row) {
    ++port.rows;
    discBytes += row.discSize;
  });
  EXPECT_EQ(summary.images, 7u);
  ASSERT_FALSE(port.progress.empty());
  for (std::size_t i = 1; i < port.progress.size(); ++i) {
    EXPECT_LE(port.progress[i - 1].first, port.progress[i].first);
    EXPECT_EQ(port.progress[i].second, port.progress[0].second);
  }
  // Every image but the one that does not open, whole.
  EXPECT_EQ(port.progress.back().first, port.progress.back().second);
  EXPECT_EQ(static_cast<std::uint64_t>(port.progress.back().second), discBytes);
}

TEST(LibraryScan, AStopKeepsTheRowsDone) {
  vt::ScanLibrary s;
  StoppingPort port;
  port.after = 2;  // the row of bad.rvz comes first, as it does not open; then one image hashed
  std::vector<std::string> paths;
  const auto summary = commands::ScanLibrary(port, {{s.lib.string()}, {}, false, 1}, [&](const ScanRow& row) {
    ++port.rows;
    paths.push_back(row.path);
    if (row.failure == commands::ScanFailure::None) {
      EXPECT_TRUE(row.digests) << row.path;
    }
  });
  EXPECT_TRUE(summary.cancelled);
  EXPECT_GE(paths.size(), 2u);
  EXPECT_LT(paths.size(), 7u);
  EXPECT_EQ(summary.images, paths.size());
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  EXPECT_FALSE(summary.AllGood(false));
}
