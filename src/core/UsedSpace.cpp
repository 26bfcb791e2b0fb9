#include "UsedSpace.h"

#include "ByteOrder.h"
#include "Layout.h"

namespace vesper {

namespace {

// One past the last byte of the entry table and of every name that the table points at.
std::int64_t TableEnd(const Toc& toc, const std::vector<TocEntry>& entries) {
  const std::int64_t names =
      toc.TocOffset() + std::int64_t{layout::kTocEntrySize} * static_cast<std::int64_t>(entries.size());
  std::int64_t end = names;
  for (const TocEntry& e : entries) {
    end = std::max(end, names + e.nameOffset + static_cast<std::int64_t>(toc.NameAt(e.nameOffset).size()) + 1);
  }
  return end;
}

}  // namespace

std::int64_t DolEndByItsHeader(GCISO& iso, std::int64_t dol) {
  constexpr int kSections = 18;
  constexpr std::int64_t kHeaderSize = 0x100;
  constexpr std::size_t kSizesAt = 0x90;
  unsigned char header[kHeaderSize];
  PositionGuard guard(iso.GetFile());
  iso.ReadAt(dol, header, sizeof header);
  std::int64_t end = kHeaderSize;
  for (int s = 0; s < kSections; ++s) {
    const std::uint32_t size = ReadBe32(header + kSizesAt + 4 * s);
    if (size != 0) end = std::max(end, std::int64_t{ReadBe32(header + 4 * s)} + size);
  }
  return dol + end;
}


std::vector<TocEntry> ReadDeclaredEntries(GCISO& iso, const Toc& toc) {
  const std::int64_t tocOffset = toc.TocOffset();
  const std::int64_t imageSize = iso.GetImageSize();
  if (toc.Count() == 0 || tocOffset < 0) return {};
  const std::int64_t room = (imageSize - tocOffset) / layout::kTocEntrySize;
  const auto count = static_cast<std::size_t>(
      std::min<std::int64_t>({std::int64_t{toc.DeclaredCount()}, room, static_cast<std::int64_t>(Toc::kMaxEntries)}));
  if (count <= toc.Count()) return toc.Entries();
  std::vector<unsigned char> raw(count * layout::kTocEntrySize);
  PositionGuard guard(iso.GetFile());
  iso.ReadAt(tocOffset, raw.data(), raw.size());
  std::vector<TocEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back(DecodeTocEntry(raw.data() + i * layout::kTocEntrySize));
  return entries;
}

SystemAreas ReadSystemAreas(GCISO& iso, const Toc& table, const std::vector<TocEntry>& entries) {
  SystemAreas a;
  a.imageSize = iso.GetImageSize();
  a.header = {0, layout::kSystemHeaderSize};
  a.apploader = {layout::kApploaderOffset, std::int64_t{layout::kApploaderOffset} + layout::kApploaderSize};
  const std::int64_t dol = iso.GetDolOffset();
  const std::int64_t toc = table.TocOffset();
  const std::int64_t tocSize = iso.GetTocSize();
  // A DOL placed after the TOC has no room by the header's rule; it keeps what its own header
  // says it spans.
  if (dol >= 0 && toc >= dol)
    a.dolRoom = {dol, toc};
  else if (dol >= 0)
    a.dolRoom = {dol, std::min(DolEndByItsHeader(iso, dol), a.imageSize)};
  if (toc >= 0) a.toc = {toc, std::max(toc + std::max<std::int64_t>(tocSize, 0), TableEnd(table, entries))};
  return a;
}

FreeSpace::FreeSpace(std::vector<Extent> used, std::int64_t imageSize) : imageSize_(imageSize) {
  std::erase_if(used, [](const Extent& e) { return e.Empty(); });
  std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::int64_t pos = 0;
  for (const Extent& u : used) {
    if (pos >= imageSize) break;
    if (u.begin > pos) free_.push_back({pos, std::min(u.begin, imageSize)});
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

std::optional<std::int64_t> FreeSpace::FindFree(std::int64_t size, std::int64_t align, std::int64_t from) const {
  if (size < 0) return std::nullopt;
  auto it = std::upper_bound(free_.begin(), free_.end(), from,
                             [](std::int64_t pos, const Extent& f) { return pos < f.end; });
  for (; it != free_.end(); ++it) {
    const std::int64_t start = AlignUp(std::max(it->begin, from), align);
    if (start + size <= it->end) return start;
  }
  return std::nullopt;
}

void FreeSpace::Take(Extent e) {
  if (e.Empty()) return;
  std::vector<Extent> out;
  out.reserve(free_.size() + 1);
  for (const Extent& f : free_) {
    if (!f.Overlaps(e)) {
      out.push_back(f);
      continue;
    }
    if (f.begin < e.begin) out.push_back({f.begin, e.begin});
    if (e.end < f.end) out.push_back({e.end, f.end});
  }
  free_ = std::move(out);
}

UsedSpace UsedSpace::Read(GCISO& iso, const Toc& toc) {
  UsedSpace s;
  s.entries_ = ReadDeclaredEntries(iso, toc);
  s.system_ = ReadSystemAreas(iso, toc, s.entries_);
  const SystemAreas& a = s.system_;
  for (const auto& [extent, kind] : {std::pair{a.header, AreaKind::Header}, std::pair{a.apploader, AreaKind::Apploader},
                                     std::pair{a.dolRoom, AreaKind::DolRoom}, std::pair{a.toc, AreaKind::Toc}}) {
    if (!extent.Empty()) s.used_.push_back({extent, kind, 0});
  }
  for (std::size_t i = 1; i < s.entries_.size(); ++i) {
    const TocEntry& e = s.entries_[i];
    if (e.IsFolder()) continue;
    const Extent data{e.Offset(), std::int64_t{e.Offset()} + e.Length()};
    if (!data.Empty()) s.used_.push_back({data, AreaKind::File, i});
  }
  std::sort(s.used_.begin(), s.used_.end(), [](const UsedExtent& x, const UsedExtent& y) {
    return x.extent.begin != y.extent.begin ? x.extent.begin < y.extent.begin : x.extent.end < y.extent.end;
  });
  std::vector<Extent> extents;
  extents.reserve(s.used_.size());
  s.usedEnd_ = a.apploader.end;
  for (const UsedExtent& u : s.used_) {
    extents.push_back(u.extent);
    s.usedEnd_ = std::max(s.usedEnd_, u.extent.end);
  }
  s.free_ = FreeSpace(std::move(extents), a.imageSize);
  return s;
}

std::vector<UsedExtent> UsedSpace::At(std::int64_t offset) const { return Overlapping({offset, offset + 1}); }

std::vector<UsedExtent> UsedSpace::Overlapping(Extent e) const {
  std::vector<UsedExtent> out;
  for (const UsedExtent& u : used_) {
    if (u.extent.begin >= e.end) break;
    if (u.extent.Overlaps(e)) out.push_back(u);
  }
  return out;
}

}  // namespace vesper
