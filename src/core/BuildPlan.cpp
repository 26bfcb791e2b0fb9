#include "BuildPlan.h"

#include <algorithm>
#include <numeric>

#include "Layout.h"

namespace vesper {

namespace {

// The original's files that may keep their place: those whose data still fits their old
// length, in the order of their old offsets, as long as they overlap nothing kept before them
// (two entries that shared data: the second moves).
void KeepFiles(const PlanInput& in, PlanResult& out, std::vector<Extent>& used) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < in.files.size(); ++i) {
    const PlanFile& f = in.files[i];
    if (f.old && f.size <= f.old->Length()) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return in.files[a].old->begin < in.files[b].old->begin; });
  std::int64_t end = in.apploaderEnd;
  for (const std::size_t i : order) {
    const PlanFile& f = in.files[i];
    const Extent place{f.old->begin, f.old->begin + f.size};
    if (f.size == 0) {
      out.offsets[i] = f.old->begin;
      out.placements[i] = Placement::Kept;
      continue;
    }
    if (place.begin < end) continue;
    out.offsets[i] = place.begin;
    out.placements[i] = Placement::Kept;
    used.push_back(place);
    end = place.end;
  }
}

}  // namespace

PlanResult PlanLayout(const PlanInput& in) {
  PlanResult out;
  out.offsets.assign(in.files.size(), -1);
  out.placements.assign(in.files.size(), Placement::Added);
  const std::int64_t align = std::max<std::int64_t>(in.align, 1);
  const auto tooLarge = [&](const std::string& what) {
    out.problem = what + " does not fit below the 4 GiB that 32-bit offsets reach";
    return out;
  };

  if (!in.keep) {
    out.dolOffset = AlignUp(in.apploaderEnd, kSystemAlign);
    out.tocOffset = AlignUp(out.dolOffset + in.dolSize, kSystemAlign);
    std::int64_t cursor = AlignUp(out.tocOffset + in.tocSize, align);
    out.usedEnd = out.tocOffset + in.tocSize;
    for (std::size_t i = 0; i < in.files.size(); ++i) {
      const std::int64_t size = in.files[i].size;
      out.offsets[i] = cursor;
      if (size == 0) continue;
      if (cursor + size > kOffsetLimit) return tooLarge("file " + std::to_string(i));
      out.usedEnd = cursor + size;
      cursor = AlignUp(cursor + size, align);
    }
    if (out.usedEnd > kOffsetLimit) return tooLarge("the TOC");
    return out;
  }

  std::vector<Extent> used{{0, in.apploaderEnd}};
  KeepFiles(in, out, used);
  FreeSpace free(used, kOffsetLimit);
  const auto place = [&](std::int64_t size, std::int64_t alignTo) -> std::optional<std::int64_t> {
    const auto at = free.FindFree(size, alignTo);
    if (at) free.Take({*at, *at + size});
    return at;
  };
  // The DOL's room reaches from the DOL up to the TOC, so the TOC follows the DOL with nothing
  // in between: both stay where they were when all from the one to the other is free, or the
  // TOC moves right behind the DOL, or the two move together.
  const auto keepStretch = [&](std::int64_t dol, std::int64_t toc) {
    const Extent stretch{dol, toc + in.tocSize};
    if (dol < in.apploaderEnd || toc < dol + in.dolSize || !free.IsFree(stretch)) return false;
    free.Take(stretch);
    out.dolOffset = dol;
    out.tocOffset = toc;
    out.dolKept = true;
    return true;
  };
  const std::int64_t dolRoom = AlignUp(in.dolSize, kSystemAlign);
  if (keepStretch(in.oldDolOffset, in.oldTocOffset)) {
    out.tocKept = true;
  } else if (!keepStretch(in.oldDolOffset, AlignUp(in.oldDolOffset + in.dolSize, kSystemAlign))) {
    const auto at = place(dolRoom + in.tocSize, kSystemAlign);
    if (!at) return tooLarge("the DOL");
    out.dolOffset = *at;
    out.tocOffset = *at + dolRoom;
  }

  for (std::size_t i = 0; i < in.files.size(); ++i) {
    if (out.offsets[i] >= 0) continue;
    const PlanFile& f = in.files[i];
    out.placements[i] = f.old ? Placement::Moved : Placement::Added;
    const auto at = place(f.size, align);
    if (!at) return tooLarge("file " + std::to_string(i));
    out.offsets[i] = *at;
  }
  out.usedEnd = std::max({in.apploaderEnd, out.dolOffset + in.dolSize, out.tocOffset + in.tocSize});
  for (std::size_t i = 0; i < in.files.size(); ++i) {
    if (in.files[i].size > 0) out.usedEnd = std::max(out.usedEnd, out.offsets[i] + in.files[i].size);
  }
  return out;
}

std::int64_t BuiltImageSize(std::int64_t usedEnd, bool pad) {
  const std::int64_t end = AlignUp(usedEnd, 32 * 1024);
  return pad ? std::max(end, kStandardImageSize) : end;
}

}  // namespace vesper
