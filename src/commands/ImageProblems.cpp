#include "commands/ImageProblems.h"

#include "core/ImageCheck.h"

namespace vesper::commands {

bool ReportImageProblems(Port& port, GCISO& iso) {
  if (CheckImage(iso).empty()) return false;
  port.Log(kImageProblemsLine);
  return true;
}

}  // namespace vesper::commands
