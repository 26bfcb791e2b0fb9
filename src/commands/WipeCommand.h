#pragma once
// Wiping garbage bytes: every stretch that, by the table of contents, belongs to no file (the
// gap after each file up to the next file start or the end of the image, and the gap after
// the TOC) is overwritten with zeros, and the bytes are counted in the status log.
//
// A gap never reaches over file data, the TOC, the DOL room, the apploader area or the disc
// header, whatever the table says: each gap is cut to the free space that remains when all of
// those are taken out. On a well-formed image no gap touches them, so nothing is cut.

#include <cstdint>
#include <vector>

#include "core/Toc.h"
#include "core/UsedSpace.h"
#include "commands/Port.h"
#include "commands/Session.h"

namespace vesper::commands {

struct WipePlan {
  // Bytes in the gaps after the files, counted once per file as the log reports them.
  std::int64_t fileGapBytes = 0;
  // Bytes in the gap after the TOC (0 when there is none or it is not free).
  std::int64_t tocGapBytes = 0;
  // What is written for each phase: sorted, disjoint, inside the image.
  std::vector<Extent> fileGapWrites;
  std::vector<Extent> tocGapWrites;
};

// Finds the gaps of the open image: sorted next-start search, O(n log n) in the entries.
WipePlan PlanWipe(GCISO& iso);
WipePlan PlanWipe(const Toc& toc, const UsedSpace& space);

struct WipeResult {
  bool confirmed = false;  // the question was answered Yes
  bool completed = false;  // both phases written and reported
  std::int64_t total = 0;  // bytes reported as wiped
};

// "清除 ISO 垃圾信息...": refuses a damaged image before it asks. Reports progress in bytes and stops between blocks when the Port asks.
WipeResult WipegarbagebytesinISO1Click(Port& port, Session& session);

}  // namespace vesper::commands
