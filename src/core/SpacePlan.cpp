#include "SpacePlan.h"

namespace vesper {

namespace {
constexpr std::int64_t kTableAlign = 32;
}

SpacePlan::SpacePlan(const UsedSpace& space, std::int64_t dolOffset, bool grow)
    : free_(space.Free()),
      system_(space.System()),
      dolOffset_(dolOffset),
      imageSize_(space.ImageSize()),
      tail_(space.UsedEnd()),
      grow_(grow) {}

std::optional<std::int64_t> SpacePlan::Take(std::int64_t size, std::int64_t align) {
  std::optional<std::int64_t> at = free_.FindFree(size, align);
  std::int64_t limit = kOffsetLimit;
  if (!at && grow_) {
    at = AlignUp(tail_, align);
    limit = kGrowLimit;
  }
  if (!at) {
    shortfall_ = Shortfall::NoRoom;
    return std::nullopt;
  }
  if (*at + size > limit) {
    shortfall_ = Shortfall::OffsetLimit;
    return std::nullopt;
  }
  free_.Take({*at, *at + size});
  tail_ = std::max(tail_, *at + size);
  return at;
}

std::optional<TablePlacement> SpacePlan::PlaceTable(std::int64_t size) {
  const Extent& old = system_.toc;
  const bool roomBeforeTable = dolOffset_ >= 0 && old.begin >= dolOffset_;
  if (!roomBeforeTable) {
    // A DOL after the table keeps its own extent: any gap before the DOL will do.
    const auto at = free_.FindFree(size, kTableAlign);
    if (at && *at + size <= dolOffset_) {
      free_.Take({*at, *at + size});
      return TablePlacement{*at};
    }
  } else {
    // Right after the old table, when the gap there holds the new one.
    const std::int64_t at = AlignUp(old.end, kTableAlign);
    if (free_.IsFree({old.end, at + size})) {
      free_.Take({at, at + size});
      return TablePlacement{at};
    }
    // With growing allowed and the old table last, the new one may follow it past the end.
    if (grow_ && tail_ <= old.end && free_.IsFree({old.end, imageSize_})) {
      if (at + size <= kGrowLimit) {
        free_.Take({old.end, imageSize_});
        tail_ = at + size;
        return TablePlacement{at};
      }
      shortfall_ = Shortfall::OffsetLimit;
    }
  }
  // The DOL and the table move together; a room of no bytes (the table at the DOL offset) too.
  const Extent room = system_.dolRoom;
  if (room.Empty() && !roomBeforeTable) {
    if (shortfall_ == Shortfall::None) shortfall_ = Shortfall::NoRoom;
    return std::nullopt;
  }
  const std::int64_t roomLength = AlignUp(room.Length(), kTableAlign);
  const auto at = Take(roomLength + size, kTableAlign);
  if (!at) return std::nullopt;
  return TablePlacement{*at + roomLength, true, *at, room.Length()};
}

}  // namespace vesper
