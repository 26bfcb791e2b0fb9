// The allocator of the structural changes: what it takes is free and never taken twice, and a
// new table lands after the old one or moves with the DOL, never over anything in use.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/SpacePlan.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;

namespace {

// Fills b as well as returning the used space, because callers need the offsets the builder chose.
// The GCISO closes on return, so the result is used without an open image. The check is an EXPECT
// because a gtest ASSERT cannot sit in a function that returns a value.
UsedSpace Read(const builder::ImageSpec& desc, const std::filesystem::path& path, builder::BuiltImage& b) {
  b = builder::BuildImage(desc, path);
  GCISO iso;
  EXPECT_TRUE(iso.Open(b.path.string(), OpenMode::ReadOnly));
  return UsedSpace::Read(iso, Toc::Read(iso));
}

builder::ImageSpec Desc(std::uint32_t gapAfterToc, std::uint32_t gapBetweenFiles) {
  builder::ImageSpec desc;
  desc.dol = std::string(1000, 'D');
  desc.root = {Node::File("a.bin", std::string(100, 'a')), Node::File("b.bin", std::string(100, 'b'))};
  desc.gapAfterToc = gapAfterToc;
  desc.gapBetweenFiles = gapBetweenFiles;
  return desc;
}

TEST(SpacePlan, TakesOnlyFreeSpaceAndNeverTheSameTwice) {
  vt::TempDir dir;
  builder::BuiltImage b;
  const UsedSpace space = Read(Desc(64, 3000), dir.path() / "i.gcm", b);
  SpacePlan plan(space, b.dolOffset, false);
  std::vector<Extent> taken;
  // Without growth the free space runs out, and that empty result is what ends the loop.
  while (const auto at = plan.Take(1000, 4)) {
    const Extent e{*at, *at + 1000};
    EXPECT_TRUE(space.Free().IsFree(e)) << *at;
    for (const Extent& t : taken) EXPECT_FALSE(t.Overlaps(e)) << *at;
    taken.push_back(e);
  }
  EXPECT_GE(taken.size(), 4u);
  EXPECT_FALSE(plan.Grows());
  SpacePlan growing(space, b.dolOffset, true);
  // Growth starts at the first block boundary at or after the last used byte, not at the end of
  // the image file.
  EXPECT_EQ(growing.Take(1 << 20, kDvdBlock), AlignUp(space.UsedEnd(), kDvdBlock));
  EXPECT_TRUE(growing.Grows());
  EXPECT_FALSE(growing.Take(kOffsetLimit, 4));  // past the 2 GiB offsets
}

TEST(SpacePlan, PlacesATableAfterTheOldOneOrMovesItWithTheDol) {
  vt::TempDir dir;
  struct Case {
    const char* what;
    std::uint32_t gapAfterToc, gapBetweenFiles;
    bool grow;
    std::optional<bool> dolMoves;  // nullopt: no room
    bool emptyDol = false;         // a DOL of no bytes: the table right at the DOL offset
  };
  // The gap must hold a whole new table, not just the 40 added bytes, since the old one still
  // counts as used. Three entries of 12 bytes plus 40 make at least 76, so 64 is too small and
  // 4096 is ample.
  const Case cases[] = {
      {"room after the old table", 4096, 0, false, false},
      {"a gap for DOL and table", 64, 4000, false, true},
      {"no room", 64, 0, false, std::nullopt},
      {"no room, growing", 64, 0, true, true},
      {"an empty DOL, a gap for the table", 64, 4000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    builder::BuiltImage b;
    auto desc = Desc(c.gapAfterToc, c.gapBetweenFiles);
    // Free space there could hold the DOL and table and spoil the "no room" case.
    desc.dolOffset = 0x1D940;  // no gap before the DOL
    if (c.emptyDol) desc.dol.clear();
    const UsedSpace space = Read(desc, dir.path() / "i.gcm", b);
    SpacePlan plan(space, b.dolOffset, c.grow);
    const std::int64_t size = b.tocSize + 40;
    const auto place = plan.PlaceTable(size);
    // Stops before an empty optional on either side could be dereferenced below.
    ASSERT_EQ(place.has_value(), c.dolMoves.has_value());
    if (!place) continue;
    EXPECT_EQ(place->dolMoves, *c.dolMoves);
    const Extent table{place->tocOffset, place->tocOffset + size};
    for (const UsedExtent& u : space.Used()) EXPECT_FALSE(u.extent.Overlaps(table)) << u.extent.begin;
    if (place->dolMoves) {
      // The copy spans the old DOL's whole room, which reaches to the TOC, not just the DOL's own
      // bytes.
      EXPECT_EQ(place->dolCopyLength, space.System().dolRoom.Length());
      const Extent room{place->dolOffset, place->tocOffset};
      EXPECT_GE(room.Length(), place->dolCopyLength);
      for (const UsedExtent& u : space.Used()) EXPECT_FALSE(u.extent.Overlaps(room)) << u.extent.begin;
    } else {
      EXPECT_GE(place->tocOffset, space.System().toc.end);
    }
  }
}

}  // namespace
