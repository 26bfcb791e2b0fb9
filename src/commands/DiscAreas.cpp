/*
 * Maps where an image's system data lies and which stretches nothing uses. ReadSystemAreas turns
 * header and TOC values into extents; FreeSpace inverts a list of used extents, and FreeBytesIn
 * and IsFree answer from the sorted gaps it keeps.
 */
#include "commands/DiscAreas.h"

#include "core/Layout.h"

namespace vesper::commands {

namespace {

// One past the last byte of the entry table and of every name that the table points at.
std::int64_t TableEnd(const Toc& toc) {
  std::int64_t end = toc.StringTableOffset();
  for (std::size_t i = 0; i < toc.Count(); ++i) {
    // The 1 counts the zero byte that ends the name.
    const std::int64_t nameEnd = toc.StringTableOffset() + toc.Entry(i).nameOffset +
                                 static_cast<std::int64_t>(toc.Name(i).size()) + 1;
    end = std::max(end, nameEnd);
  }
  return end;
}

}  // namespace

SystemAreas ReadSystemAreas(GCISO& iso) { return ReadSystemAreas(iso, Toc::Read(iso)); }

SystemAreas ReadSystemAreas(GCISO& iso, const Toc& table) {
  SystemAreas a;
  a.imageSize = iso.GetImageSize();
  a.header = {0, layout::kSystemHeaderSize};
  a.apploader = {layout::kApploaderOffset, std::int64_t{layout::kApploaderOffset} + layout::kApploaderSize};
  const std::int64_t dol = iso.GetDolOffset();
  const std::int64_t toc = table.TocOffset();
  const std::int64_t tocSize = iso.GetTocSize();
  if (dol >= 0 && toc >= dol) a.dolRoom = {dol, toc};
  // A negative size from the header counts as 0, and TableEnd extends the area over names that lie
  // past it.
  if (toc >= 0) a.toc = {toc, std::max(toc + std::max<std::int64_t>(tocSize, 0), TableEnd(table))};
  return a;
}

FreeSpace::FreeSpace(std::vector<Extent> used, std::int64_t imageSize) : imageSize_(imageSize) {
  std::erase_if(used, [](const Extent& e) { return e.Empty(); });
  std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::int64_t pos = 0;
  for (const Extent& u : used) {
    if (pos >= imageSize) break;
    if (u.begin > pos) free_.push_back({pos, std::min(u.begin, imageSize)});
    // With used [0, 10), [5, 20), [30, 40) and size 50, the gaps are [20, 30) and [40, 50). Taking
    // the maximum keeps an extent nested in an earlier one from moving pos back.
    pos = std::max(pos, u.end);
  }
  if (pos < imageSize) free_.push_back({pos, imageSize});
}

std::int64_t FreeSpace::FreeBytesIn(Extent e) const {
  std::int64_t bytes = 0;
  ForEachFreePart(e, [&](const Extent& part) { bytes += part.Length(); });
  return bytes;
}

bool FreeSpace::IsFree(Extent e) const {
  if (e.Empty()) return e.begin >= 0 && e.begin <= imageSize_;
  return e.begin >= 0 && e.end <= imageSize_ && FreeBytesIn(e) == e.Length();
}

}  // namespace vesper::commands
