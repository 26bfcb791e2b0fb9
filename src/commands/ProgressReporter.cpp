/*
 * Thins out progress calls by bytes and by steps, and makes a stop request stick: once Report has
 * returned false, later calls return false without asking the Port again.
 */
#include "commands/ProgressReporter.h"

namespace vesper::commands {

ProgressReporter::ProgressReporter(Port& port, std::int64_t total, bool cancellable)
    : port_(port), total_(total), cancellable_(cancellable) {}

bool ProgressReporter::Report(std::int64_t done) {
  if (cancelled_) return false;
  const bool due = lastReported_ < 0 || done - lastReported_ >= kBytesBetweenReports ||
                   ++stepsSinceReport_ >= kStepsBetweenReports || done >= total_;
  if (!due) return true;
  lastReported_ = done;
  stepsSinceReport_ = 0;
  port_.Progress(done, total_);
  if (cancellable_ && port_.CancelRequested()) cancelled_ = true;
  return !cancelled_;
}

TransferProgress ProgressReporter::ForTransfer(std::int64_t base) {
  // The callback holds this, so the reporter must outlive the transfer; with base 100, a done of
  // 20 is reported as 120.
  return [this, base](std::int64_t done) { return Report(base + done); };
}

void ProgressReporter::Finish() {
  if (lastReported_ != total_) port_.Progress(total_, total_);
  lastReported_ = total_;
}

}  // namespace vesper::commands
