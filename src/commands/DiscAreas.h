#pragma once
// Which stretches of an image are in use (disc header, apploader area, DOL room, TOC, file
// data) and which are free. The writing commands check their targets against these, so that a
// damaged or hostile table never makes them write over data that belongs to something else.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/GCISO.h"
#include "core/Toc.h"

namespace vesper::commands {

// A stretch of the image, [begin, end).
struct Extent {
  std::int64_t begin = 0;
  std::int64_t end = 0;

  bool Empty() const { return end <= begin; }
  std::int64_t Length() const { return Empty() ? 0 : end - begin; }
  bool Overlaps(const Extent& other) const {
    return !Empty() && !other.Empty() && begin < other.end && other.begin < end;
  }
};

// The system areas as the header gives them. An area whose fields make no sense (a DOL room
// that ends before it starts) is empty. The TOC reaches at least as far as its entry table
// and its names, even when the header gives it a smaller size.
struct SystemAreas {
  Extent header;     // the disc header, up to the apploader
  Extent apploader;  // the fixed 111844-byte apploader area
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
SystemAreas ReadSystemAreas(GCISO& iso);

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

  const std::vector<Extent>& Stretches() const { return free_; }

 private:
  std::vector<Extent> free_;
  std::int64_t imageSize_ = 0;
};

}  // namespace vesper::commands
