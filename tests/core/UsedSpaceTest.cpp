#include <gtest/gtest.h>

#include "SystemAreaLayouts.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/Layout.h"
#include "core/UsedSpace.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;

namespace {

// Files at 32-byte alignment with 100 free bytes after each, and 4 KiB free at the end.
builder::BuiltImage Build(const std::filesystem::path& path) {
  builder::ImageSpec desc;
  desc.dol = std::string(300, 'D');
  desc.root = {Node::File("a.bin", std::string(100, 'a')), Node::Folder("sub", {Node::File("b.bin", "bee")}),
               Node::File("empty", "")};
  desc.gapBetweenFiles = 100;
  desc.tailGap = 4096;
  return builder::BuildImage(desc, path);
}

TEST(UsedSpace, KnowsWhatLiesWhereAndWhatIsFree) {
  vt::TempDir dir;
  const auto b = Build(dir.path() / "i.gcm");
  GCISO iso;
  ASSERT_TRUE(iso.Open(b.path.string(), OpenMode::ReadOnly));
  const UsedSpace space = UsedSpace::Read(iso, Toc::Read(iso));
  const auto& a = b.entries[b.IndexOf("a.bin")];
  const auto& bee = b.entries[b.IndexOf("sub/b.bin")];

  EXPECT_EQ(space.ImageSize(), static_cast<std::int64_t>(b.imageSize));
  EXPECT_EQ(space.System().dolRoom, (Extent{b.dolOffset, b.tocOffset}));
  ASSERT_EQ(space.At(a.offset + 5).size(), 1u);
  EXPECT_EQ(space.At(a.offset + 5)[0].entry, b.IndexOf("a.bin"));
  EXPECT_EQ(space.At(b.dolOffset)[0].kind, AreaKind::DolRoom);
  EXPECT_EQ(space.At(0)[0].kind, AreaKind::Header);
  EXPECT_TRUE(space.At(a.offset + a.length).empty());  // the gap after a.bin
  // The empty file takes no space.
  for (const UsedExtent& u : space.Used()) EXPECT_FALSE(u.extent.Empty());
  EXPECT_EQ(space.UsedEnd(), std::int64_t{bee.offset} + bee.length);

  // Free: after each file's data, and the tail; never inside a used stretch.
  const FreeSpace& free = space.Free();
  EXPECT_TRUE(free.IsFree({a.offset + a.length, a.offset + a.length + 100}));
  EXPECT_FALSE(free.IsFree({a.offset + a.length - 1, a.offset + a.length + 1}));
  EXPECT_TRUE(free.IsFree({space.UsedEnd(), space.ImageSize()}));
  EXPECT_FALSE(free.IsFree({space.ImageSize() - 1, space.ImageSize() + 1}));
  for (const Extent& g : free.Gaps()) EXPECT_TRUE(space.Overlapping(g).empty());
}

TEST(UsedSpace, FindsTheFirstAlignedFit) {
  vt::TempDir dir;
  const auto b = Build(dir.path() / "i.gcm");
  GCISO iso;
  ASSERT_TRUE(iso.Open(b.path.string(), OpenMode::ReadOnly));
  const UsedSpace space = UsedSpace::Read(iso, Toc::Read(iso));
  const FreeSpace& free = space.Free();
  const auto& a = b.entries[b.IndexOf("a.bin")];

  struct Case {
    std::int64_t size, align, from;
  };
  for (const Case c : {Case{50, 4, 0}, Case{90, 32, 0}, Case{100, 4, a.offset}, Case{1000, 32, 0},
                       Case{4096, 32768, 0}, Case{0, 4, 0}}) {
    SCOPED_TRACE(std::to_string(c.size) + " aligned to " + std::to_string(c.align));
    const auto at = free.FindFree(c.size, c.align, c.from);
    if (!at) {
      // Only when no gap holds it.
      for (const Extent& g : free.Gaps()) EXPECT_LT(g.end - AlignUp(std::max(g.begin, c.from), c.align), c.size);
      continue;
    }
    EXPECT_EQ(*at % c.align, 0);
    EXPECT_GE(*at, c.from);
    EXPECT_TRUE(free.IsFree({*at, *at + c.size}));
    // Nothing lower fits.
    for (const Extent& g : free.Gaps()) {
      const std::int64_t start = AlignUp(std::max(g.begin, c.from), c.align);
      if (start < *at) {
        EXPECT_LT(g.end - start, c.size);
      }
    }
  }
  EXPECT_FALSE(free.FindFree(space.ImageSize(), 4).has_value());
  EXPECT_FALSE(free.FindFree(-1, 4).has_value());
}

TEST(UsedSpace, ATableLongerThanTheTocSizeSaysStillCountsAsUsed) {
  vt::TempDir dir;
  const auto b = Build(dir.path() / "i.gcm");
  builder::PatchBe32(b.path, layout::kTocSizeField, 12);  // the header understates the TOC
  GCISO iso;
  ASSERT_TRUE(iso.Open(b.path.string(), OpenMode::ReadOnly));
  const UsedSpace space = UsedSpace::Read(iso, Toc::Read(iso));
  EXPECT_EQ(space.DeclaredEntries().size(), b.entries.size());
  EXPECT_GE(space.System().toc.end, std::int64_t{b.tocOffset} + b.tocSize);
  EXPECT_FALSE(space.Free().IsFree({b.tocOffset + 12, b.tocOffset + 24}));
  const auto& a = b.entries[b.IndexOf("a.bin")];
  EXPECT_FALSE(space.Free().IsFree({a.offset, a.offset + 1}));
}

}  // namespace

// The DOL's room ends at the TOC, or, with the TOC before the DOL, where the DOL's header says;
// the apploader area is 111844 bytes, or longer when its header says so. The accessors agree.
TEST(UsedSpace, SystemAreasFollowTheHeadersThatSizeThem) {
  vt::TempDir dir;
  const auto b = builder::BuildImage(vt::WithLongApploader(builder::ImageSpec{}, 150000), dir.path() / "i.gcm");
  const std::uint32_t dol = vt::PutDolAfterTheFiles(b.path, vt::SmallDol(0x200, 'T'), 0x100);
  GCISO iso;
  ASSERT_TRUE(iso.Open(b.path.string(), OpenMode::ReadOnly));
  const UsedSpace space = UsedSpace::Read(iso, Toc::Read(iso));
  EXPECT_EQ(space.System().apploader, (Extent{layout::kApploaderOffset, layout::kApploaderOffset + 150000}));
  EXPECT_EQ(space.System().dolRoom, (Extent{dol, dol + 0x300}));
  EXPECT_TRUE(space.Free().IsFree({dol + 0x300, space.ImageSize()})) << "the junk after the DOL";
  EXPECT_TRUE(space.Free().IsFree({b.dolOffset, b.tocOffset})) << "the old room";
  EXPECT_EQ(iso.GetDolSize(), 0x300);
  EXPECT_EQ(iso.GetApploaderSize(), 150000);

  // A header that claims more than the image holds: the accessor gives what the image holds.
  builder::PatchBe32(b.path, layout::kApploaderOffset + 0x18, 0xF0000000);
  EXPECT_EQ(iso.GetApploaderSize(), space.ImageSize() - layout::kApploaderOffset);
}
