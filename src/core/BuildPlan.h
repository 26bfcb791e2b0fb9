#pragma once
// Where a built image puts its DOL, its TOC and each file. Either the layout of an original
// table is kept (files that still fit stay where they were; the rest go to the first free
// aligned place) or a fresh one is made in table order. Free space is the model's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"
#include "UsedSpace.h"

namespace vesper {

// The standard size of a GameCube disc image.
constexpr std::int64_t kStandardImageSize = 1459978240;
// Offsets on the disc are 32 bits: an image ends at 4 GiB at most.
constexpr std::int64_t kOffsetLimit = std::int64_t{1} << 32;
// The DVD reads 32 KiB blocks; a fresh layout aligns files to it unless asked otherwise.
constexpr std::int64_t kDefaultFileAlign = 32 * 1024;
// A DOL or TOC placed anew starts on this boundary.
constexpr std::int64_t kSystemAlign = 256;

struct PlanFile {
  std::int64_t size = 0;
  std::optional<Extent> old;  // its place in the original table, when it had one
};

struct PlanInput {
  std::vector<PlanFile> files;  // table order
  std::int64_t dolSize = 0;
  std::int64_t tocSize = 0;
  // One past the apploader area: 111844 bytes from 0x2440, or as far as its header says.
  std::int64_t apploaderEnd = std::int64_t{layout::kApploaderOffset} + layout::kApploaderSize;
  // Keep the original layout: the header's DOL and TOC offsets (files carry their own).
  bool keep = false;
  std::int64_t oldDolOffset = 0;
  std::int64_t oldTocOffset = 0;
  std::int64_t align = kDefaultFileAlign;
};

enum class Placement { Kept, Moved, Added };

struct PlanResult {
  std::vector<std::int64_t> offsets;    // per file
  std::vector<Placement> placements;    // per file
  std::int64_t dolOffset = 0;
  std::int64_t tocOffset = 0;
  std::int64_t usedEnd = 0;             // one past the last used byte
  bool dolKept = false;
  bool tocKept = false;
  std::string problem;                  // not empty: it does not fit 32-bit offsets
};

PlanResult PlanLayout(const PlanInput& in);

// The image's size: the standard size (or more when the contents need it) padded, or the
// used end rounded up to 32 KiB.
std::int64_t BuiltImageSize(std::int64_t usedEnd, bool pad);

}  // namespace vesper
