/*
 * Works out which bytes of an image are taken and which are free. UsedSpace::Read collects the
 * declared entries, derives the system areas with their help, and lists those areas together with
 * the data of each file. The extents of that list then go to FreeSpace, which keeps the
 * complement. Used extents may overlap one another, but the gaps are sorted and disjoint, and the
 * binary searches over them rely on that. Take changes only the gaps of the FreeSpace it is called
 * on, not the list of used extents.
 */
#include "UsedSpace.h"

#include "DiscStructures.h"
#include "Layout.h"

namespace vesper {

namespace {

// One past the last byte of the entry table and of every name that the table points at.
std::int64_t TableEnd(const Toc& toc, const std::vector<TocEntry>& entries) {
  const std::int64_t names =
      toc.TocOffset() + std::int64_t{layout::kTocEntrySize} * static_cast<std::int64_t>(entries.size());
  std::int64_t end = names;
  std::string held;
  for (const TocEntry& e : entries) {
    const std::size_t length = toc.NameView(e.nameOffset, held).size();
    // The 1 is for the ending NUL. The maximum is needed because names need not lie in entry
    // order.
    end = std::max(end, names + e.nameOffset + static_cast<std::int64_t>(length) + 1);
  }
  return end;
}

}  // namespace

std::vector<TocEntry> ReadDeclaredEntries(GCISO& iso, const Toc& toc) {
  const std::int64_t tocOffset = toc.TocOffset();
  const std::int64_t imageSize = iso.GetImageSize();
  if (toc.Count() == 0 || tocOffset < 0) return {};
  const std::int64_t room = (imageSize - tocOffset) / layout::kTocEntrySize;
  const auto count = static_cast<std::size_t>(
      std::min<std::int64_t>({std::int64_t{toc.DeclaredCount()}, room, static_cast<std::int64_t>(Toc::kMaxEntries)}));
  // The Toc already holds this many, so a second read would add nothing.
  if (count <= toc.Count()) return toc.Entries();
  std::vector<unsigned char> raw(count * layout::kTocEntrySize);
  iso.ReadAt(tocOffset, raw.data(), raw.size());
  std::vector<TocEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = DecodeTocEntry(raw.data() + i * layout::kTocEntrySize);
  return entries;
}

SystemAreas ReadSystemAreas(GCISO& iso, const Toc& table, const std::vector<TocEntry>& entries) {
  SystemAreas a;
  a.imageSize = iso.GetImageSize();
  a.header = {0, layout::kSystemHeaderSize};
  a.apploader = {layout::kApploaderOffset, layout::kApploaderOffset + ApploaderAreaSize(iso)};
  const std::int64_t dol = iso.GetDolOffset();
  const std::int64_t toc = table.TocOffset();
  const std::int64_t tocSize = iso.GetTocSize();
  if (dol >= 0) a.dolRoom = {dol, DolRoomEnd(iso, dol, toc, a.imageSize)};
  // A negative size from the header counts as 0, and the wider of the two ends wins.
  if (toc >= 0) a.toc = {toc, std::max(toc + std::max<std::int64_t>(tocSize, 0), TableEnd(table, entries))};
  return a;
}

FreeSpace::FreeSpace(std::vector<Extent> used, std::int64_t imageSize) : imageSize_(imageSize) {
  std::erase_if(used, [](const Extent& e) { return e.Empty(); });
  std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // Everything before pos is settled. With used [0,10), [5,8) and [20,30) in 40 bytes, the gaps
  // are [10,20) and [30,40); taking the maximum keeps the nested [5,8) from pulling pos back to 8.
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
  // Gaps are disjoint, so no byte counts twice and equal totals mean that e is wholly free.
  return e.begin >= 0 && e.end <= imageSize_ && FreeBytesIn(e) == e.Length();
}

std::optional<std::int64_t> FreeSpace::FindFree(std::int64_t size, std::int64_t align, std::int64_t from) const {
  if (size < 0) return std::nullopt;
  // Finds the first gap that ends after from; the gap may begin before it.
  auto it = std::upper_bound(free_.begin(), free_.end(), from,
                             [](std::int64_t pos, const Extent& f) { return pos < f.end; });
  for (; it != free_.end(); ++it) {
    // Alignment can use up room: in a gap [10,100) with align 32 the start is 32, so 64 bytes fit
    // (96) but 72 do not (104).
    const std::int64_t start = AlignUp(std::max(it->begin, from), align);
    if (start + size <= it->end) return start;
  }
  return std::nullopt;
}

// Replaces every gap that e touches with what sticks out on either side. With gaps [10,20) and
// [30,40), taking [15,35) leaves [10,15) and [35,40). Parts of e that are already used are
// ignored.
void FreeSpace::Take(Extent e) {
  if (e.Empty()) return;
  auto first = std::upper_bound(free_.begin(), free_.end(), e.begin,
                                [](std::int64_t pos, const Extent& f) { return pos < f.end; });
  auto last = first;
  while (last != free_.end() && last->begin < e.end) ++last;
  if (first == last) return;
  std::vector<Extent> rest;
  if (first->begin < e.begin) rest.push_back({first->begin, e.begin});
  // Copied, because the erase below invalidates the iterators.
  const Extent tail = *(last - 1);
  if (tail.end > e.end) rest.push_back({e.end, tail.end});
  first = free_.erase(first, last);
  free_.insert(first, rest.begin(), rest.end());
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
  // Entry 0 is the root and has no data of its own.
  for (std::size_t i = 1; i < s.entries_.size(); ++i) {
    const TocEntry& e = s.entries_[i];
    if (e.IsFolder()) continue;
    // Added in 64 bits, so offset plus length cannot wrap at 32.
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
    // The list is sorted by begin, so nothing later can overlap. Ends are not in order, so the
    // scan has to start from the front.
    if (u.extent.begin >= e.end) break;
    if (u.extent.Overlaps(e)) out.push_back(u);
  }
  return out;
}

}  // namespace vesper
