#pragma once
// The model of used space: which stretches of an image are in use (disc header, apploader
// area, DOL room, TOC, file data) and which are free. Built once per command from one read of
// the table. The check, the wipe, the guards of the writing commands and the allocators of the
// structural changes all ask it; nothing else decides what is free.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "DiscStructures.h"  // DolRoomEnd, ApploaderAreaSize
#include "GCISO.h"
#include "Toc.h"

namespace vesper {

// A stretch of the image, [begin, end).
struct Extent {
  std::int64_t begin = 0;
  std::int64_t end = 0;

  bool Empty() const { return end <= begin; }
  std::int64_t Length() const { return Empty() ? 0 : end - begin; }
  bool Overlaps(const Extent& other) const {
    return !Empty() && !other.Empty() && begin < other.end && other.begin < end;
  }
  bool Contains(std::int64_t offset) const { return offset >= begin && offset < end; }
  bool operator==(const Extent&) const = default;
};

// The system areas as the header gives them. An area whose fields make no sense (a DOL room
// that ends before it starts) is empty. The TOC reaches at least as far as its entry table
// and its names, even when the header gives it a smaller size.
struct SystemAreas {
  Extent header;     // the disc header, up to the apploader
  Extent apploader;  // 111844 bytes, or as long as the apploader's header says when that is more
  Extent dolRoom;    // DOL offset up to the TOC offset (a DOL after the TOC: as its header says)
  Extent toc;        // the TOC: its size by the header, or as far as its entries and names reach
  std::int64_t imageSize = 0;

  std::vector<Extent> All() const { return {header, apploader, dolRoom, toc}; }
};

// Every entry that the root counts, as far as the image holds them. Unlike Toc, the TOC size
// from the header is no bound here: a header that gives the TOC too small a size must not
// leave the rest of the table, or the files it lists, open to a write.
std::vector<TocEntry> ReadDeclaredEntries(GCISO& iso, const Toc& toc);

SystemAreas ReadSystemAreas(GCISO& iso, const Toc& toc, const std::vector<TocEntry>& entries);

// Rounds value up to a multiple of align (a power of two, or 0/1 for none).
inline std::int64_t AlignUp(std::int64_t value, std::int64_t align) {
  return align <= 1 ? value : (value + align - 1) / align * align;
}

// The free stretches of an image: [0, imageSize) less every used extent, sorted.
class FreeSpace {
 public:
  FreeSpace(std::vector<Extent> used, std::int64_t imageSize);

  // Calls part(Extent) for each free stretch inside e, in order.
  template <typename Part>
  void ForEachFreePart(Extent e, Part&& part) const {
    if (e.Empty()) return;
    auto it = std::upper_bound(free_.begin(), free_.end(), e.begin,
                               [](std::int64_t pos, const Extent& f) { return pos < f.end; });
    for (; it != free_.end() && it->begin < e.end; ++it) {
      part(Extent{std::max(it->begin, e.begin), std::min(it->end, e.end)});
    }
  }

  // Bytes of e that are free.
  std::int64_t FreeBytesIn(Extent e) const;
  // True when every byte of e lies inside the image and is free (an empty e: when it starts
  // inside the image or at its end).
  bool IsFree(Extent e) const;
  // The free stretches, sorted and apart from each other.
  const std::vector<Extent>& Gaps() const { return free_; }
  // First fit: the lowest offset at or after from, aligned to align, where size bytes are free.
  std::optional<std::int64_t> FindFree(std::int64_t size, std::int64_t align, std::int64_t from = 0) const;
  // Marks e as used (an allocator's choice), splitting the gaps it lies in.
  void Take(Extent e);

 private:
  std::vector<Extent> free_;
  std::int64_t imageSize_ = 0;
};

// What occupies a stretch of the image.
enum class AreaKind { Header, Apploader, DolRoom, Toc, File };

struct UsedExtent {
  Extent extent;
  AreaKind kind = AreaKind::File;
  std::size_t entry = 0;  // the entry index, for files
};

// The whole model of one image: its system areas, every file's data, and the free gaps.
class UsedSpace {
 public:
  // From the table already read (the header and the entries the root counts are read once).
  static UsedSpace Read(GCISO& iso, const Toc& toc);

  std::int64_t ImageSize() const { return system_.imageSize; }
  const SystemAreas& System() const { return system_; }
  // Every entry the root counts, as far as the image holds them (see ReadDeclaredEntries).
  const std::vector<TocEntry>& DeclaredEntries() const { return entries_; }
  // System areas and file extents (files with data only), sorted by begin then end.
  const std::vector<UsedExtent>& Used() const { return used_; }
  const FreeSpace& Free() const { return free_; }

  // Everything that covers offset, in the order of Used().
  std::vector<UsedExtent> At(std::int64_t offset) const;
  // Everything that overlaps e.
  std::vector<UsedExtent> Overlapping(Extent e) const;
  // One past the last used byte (at least the end of the apploader area).
  std::int64_t UsedEnd() const { return usedEnd_; }

 private:
  SystemAreas system_;
  std::vector<TocEntry> entries_;
  std::vector<UsedExtent> used_;
  FreeSpace free_{{}, 0};
  std::int64_t usedEnd_ = 0;
};

}  // namespace vesper
