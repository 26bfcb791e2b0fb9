#pragma once
// After an image is opened: one line in the status log when the image check finds anything, so
// the user knows to look closer before trusting or changing the image.

#include "commands/Port.h"
#include "core/GCISO.h"

namespace vesper::commands {

inline constexpr const char* kImageProblemsLine = "错误: 这个 GC-Iso 有问题, 请用 vesper-cli check 检查.";

// Logs kImageProblemsLine when CheckImage reports a problem; true when it did.
bool ReportImageProblems(Port& port, GCISO& iso);

}  // namespace vesper::commands
