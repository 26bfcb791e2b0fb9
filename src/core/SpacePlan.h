#pragma once
// Where the new data of a structural change goes: file data and a new table of contents are
// placed only where the model of used space says the image is free, each placement taken out
// of the free space before the next. With growing allowed, what finds no gap goes after the
// last used byte and the image becomes longer; offsets stay below 2 GiB, the limit of the
// table's 32-bit fields as this program reads them.

#include <cstdint>
#include <optional>

#include "UsedSpace.h"

namespace vesper {

inline constexpr std::int64_t kDvdBlock = 0x8000;  // 32 KiB
inline constexpr std::int64_t kOffsetLimit = 0x7FFFFFFF;
// A grown image ends on a whole block, at most the last one below 2 GiB.
inline constexpr std::int64_t kGrowLimit = kOffsetLimit / kDvdBlock * kDvdBlock;

// A moved file keeps the alignment class of its offset: 32 KiB when it had it, else 4 bytes.
inline std::int64_t AlignmentForMovedFile(std::int64_t oldOffset) { return oldOffset % kDvdBlock == 0 ? kDvdBlock : 4; }
// A new file: 32 KiB from 32 KiB of size up, 32 bytes below.
inline std::int64_t AlignmentForNewFile(std::int64_t size) { return size >= kDvdBlock ? kDvdBlock : 32; }

// Where a new table goes. The DOL room is the stretch from the DOL up to the table, so a table
// placed past other data would make that data part of the DOL room: the table either takes the
// free space right after the old table (the room then reaches over the old table, which no
// longer counts), or it moves together with the DOL, the DOL's room first and the table right
// after it.
struct TablePlacement {
  std::int64_t tocOffset = 0;
  bool dolMoves = false;
  std::int64_t dolOffset = 0;      // the new DOL offset when dolMoves
  std::int64_t dolCopyLength = 0;  // bytes of the old room to copy when dolMoves
};

// Why the last placement found no space.
enum class Shortfall {
  None,
  NoRoom,       // no free gap holds it (and the image may not grow)
  OffsetLimit,  // it would lie past the 2 GiB that offsets reach
};

class SpacePlan {
 public:
  SpacePlan(const UsedSpace& space, std::int64_t dolOffset, bool grow);

  // Space for size bytes aligned to align: a free gap, or with growing allowed the end.
  std::optional<std::int64_t> Take(std::int64_t size, std::int64_t align);
  // Space for a table of size bytes (see TablePlacement).
  std::optional<TablePlacement> PlaceTable(std::int64_t size);

  // The image's size after the change: as it was, or when it grows, past the last byte
  // anything was placed at, rounded up to a whole 32 KiB block (readers take a disc in
  // blocks and refuse one that ends inside a sector).
  std::int64_t ImageEnd() const { return Grows() ? AlignUp(tail_, kDvdBlock) : imageSize_; }
  bool Grows() const { return tail_ > imageSize_; }
  Shortfall LastShortfall() const { return shortfall_; }

 private:
  FreeSpace free_;
  SystemAreas system_;
  std::int64_t dolOffset_;
  std::int64_t imageSize_;
  std::int64_t tail_;  // one past the last used or taken byte
  bool grow_;
  Shortfall shortfall_ = Shortfall::None;
};

}  // namespace vesper
