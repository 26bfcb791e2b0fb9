#pragma once
// Passes the progress of long work to the Port without flooding it: a report at most every
// MiB of work or every 256 steps, and one at the end. Where the work may be stopped, it asks
// the Port whether the user wants to stop at each report.

#include <cstdint>

#include "commands/Port.h"
#include "core/BlockTransfer.h"

namespace vesper::commands {

class ProgressReporter {
 public:
  ProgressReporter(Port& port, std::int64_t total, bool cancellable);

  // Work done so far; false once the user asked to stop (never for work that cannot stop).
  bool Report(std::int64_t done);
  // Progress of one transfer whose bytes add to base.
  TransferProgress ForTransfer(std::int64_t base);
  // Reports the end.
  void Finish();

  bool Cancelled() const { return cancelled_; }

 private:
  static constexpr std::int64_t kBytesBetweenReports = std::int64_t{1} << 20;
  static constexpr int kStepsBetweenReports = 256;

  Port& port_;
  std::int64_t total_;
  bool cancellable_;
  bool cancelled_ = false;
  std::int64_t lastReported_ = -1;
  int stepsSinceReport_ = 0;
};

}  // namespace vesper::commands
