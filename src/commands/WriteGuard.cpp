/*
 * Judges an image by the list CheckImage returns: an empty list, or one of HostName problems
 * alone, passes, and one problem of another kind refuses it.
 */
#include "commands/WriteGuard.h"

#include <algorithm>

#include "core/ImageCheck.h"

namespace vesper::commands {

bool LayoutTrustedForWrite(Port& port, GCISO& iso) {
  const auto problems = CheckImage(iso);
  const bool damaged = std::any_of(problems.begin(), problems.end(),
                                   [](const ImageProblem& p) { return p.kind != ProblemKind::HostName; });
  if (!damaged) return true;
  port.Beep();
  port.Log(kDamagedLayoutLine);
  return false;
}

}  // namespace vesper::commands
