/*
 * Checks where a rebuilt image puts its parts and how its file table is written and read. A
 * PlanInput goes through PlanLayout, and the tests look at the offsets, at what kept its place and
 * at the problem text, which is empty on success. BuiltImageSize is checked on its own, as is the
 * table: EncodeToc turns records into bytes, and ReadTableBytes turns them back or names the
 * broken entry.
 */
#include <gtest/gtest.h>

#include "core/BuildPlan.h"
#include "core/TocTable.h"

using namespace vesper;

namespace {

// 0x1D924: nothing may be placed below it.
constexpr std::int64_t kSystemEnd = 0x2440 + 0x1B4E4;

// With the default sizes the DOL ends at 0x21000, exactly where the TOC starts, so any growth of
// the DOL runs into the TOC.
PlanInput Kept(std::vector<PlanFile> files, std::int64_t dolSize = 0x1000, std::int64_t tocSize = 0x100) {
  PlanInput in;
  in.keep = true;
  in.files = std::move(files);
  in.dolSize = dolSize;
  in.tocSize = tocSize;
  in.oldDolOffset = 0x20000;
  in.oldTocOffset = 0x21000;
  return in;
}

}  // namespace

TEST(BuildPlan, KeptLayoutMovesOnlyWhatNoLongerFits) {
  // a and b shared their data; c grew; d is new.
  const PlanInput in = Kept({{100, Extent{0x30000, 0x30100}},
                             {100, Extent{0x30000, 0x30100}},
                             {0x9000, Extent{0x38000, 0x38800}},
                             {10, std::nullopt},
                             {0, Extent{0x40000, 0x40000}}});
  const PlanResult r = PlanLayout(in);
  ASSERT_TRUE(r.problem.empty());
  EXPECT_EQ(r.offsets[0], 0x30000);
  // The first file to claim shared data keeps it; the second has to move although it would fit. c
  // moves because 0x9000 bytes exceed its old 0x800.
  EXPECT_EQ(r.placements[0], Placement::Kept);
  EXPECT_EQ(r.placements[1], Placement::Moved);
  EXPECT_EQ(r.placements[2], Placement::Moved);
  EXPECT_EQ(r.placements[3], Placement::Added);
  EXPECT_EQ(r.offsets[4], 0x40000);
  EXPECT_TRUE(r.dolKept && r.tocKept);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(r.offsets[i] % kDefaultFileAlign, 0) << i;
  // The empty fifth file is left out, as it takes no room.
  std::vector<Extent> used{{r.offsets[0], r.offsets[0] + 100}, {r.offsets[1], r.offsets[1] + 100},
                           {r.offsets[2], r.offsets[2] + 0x9000}, {r.offsets[3], r.offsets[3] + 10},
                           {r.dolOffset, r.dolOffset + 0x1000}, {r.tocOffset, r.tocOffset + 0x100}, {0, kSystemEnd}};
  for (std::size_t i = 0; i < used.size(); ++i) {
    for (std::size_t j = i + 1; j < used.size(); ++j) EXPECT_FALSE(used[i].Overlaps(used[j])) << i << " " << j;
  }
}

TEST(BuildPlan, AGrownDolPushesTheTocAwayAndAnythingPast4GiBIsAProblem) {
  const PlanResult grown = PlanLayout(Kept({{100, Extent{0x30000, 0x30100}}}, 0x1800));
  EXPECT_TRUE(grown.dolKept);
  EXPECT_FALSE(grown.tocKept);
  // Right behind the DOL: the DOL's room reaches up to the TOC.
  EXPECT_EQ(grown.tocOffset, 0x21800);
  PlanInput fresh;
  // The two files alone fill 4 GiB, so together with the system area they run past it.
  fresh.files = {{std::int64_t{3} << 30, std::nullopt}, {std::int64_t{1} << 30, std::nullopt}};
  EXPECT_FALSE(PlanLayout(fresh).problem.empty());
  // With true, an image that fits is padded to the standard size, and a larger one is rounded up
  // to 32768. With false it is only rounded up, here from 0x1D924 to 0x20000.
  EXPECT_EQ(BuiltImageSize(kSystemEnd, true), kStandardImageSize);
  EXPECT_EQ(BuiltImageSize(kStandardImageSize + 1, true), AlignUp(kStandardImageSize + 1, 32768));
  EXPECT_EQ(BuiltImageSize(kSystemEnd, false), AlignUp(kSystemEnd, 32768));
}

// The DOL's room, from the DOL up to the TOC, holds no file: a check would call that file's data
// damage. A file kept between the old DOL and TOC, or where the TOC would go, moves them.
TEST(BuildPlan, NoFileLiesBetweenTheDolAndTheToc) {
  struct Case {
    const char* what;
    PlanInput in;
    std::int64_t dol, toc;
  };
  // In the first case the TOC moves down to the DOL's end, before the file. In the second the file
  // starts right at the DOL's end, so both go to the first multiple of 0x100 past the system area,
  // 0x1DA00.
  const Case cases[] = {
      {"file between them", Kept({{0x100, Extent{0x20800, 0x20900}}}, 0x100), 0x20000, 0x20100},
      {"file right behind the DOL too", Kept({{0x100, Extent{0x20080, 0x20180}}}, 0x80), 0x1DA00, 0x1DB00},
      {"TOC before the DOL", [] {
         PlanInput in = Kept({}, 0x100);
         in.oldTocOffset = 0x1F000;
         return in;
       }(), 0x20000, 0x20100},
      {"DOL inside the system area", [] {
         PlanInput in = Kept({}, 0x100);
         in.oldDolOffset = 0x400;
         return in;
       }(), 0x1DA00, 0x1DB00},
  };
  for (const Case& c : cases) {
    const PlanResult r = PlanLayout(c.in);
    ASSERT_TRUE(r.problem.empty()) << c.what;
    EXPECT_EQ(r.dolOffset, c.dol) << c.what;
    EXPECT_EQ(r.tocOffset, c.toc) << c.what;
    for (std::size_t i = 0; i < c.in.files.size(); ++i) {
      // The DOL, the TOC and the gap between them count as one range; 0x100 is the TOC size that
      // Kept sets.
      EXPECT_FALSE((Extent{r.offsets[i], r.offsets[i] + c.in.files[i].size}.Overlaps({r.dolOffset, r.tocOffset + 0x100})))
          << c.what;
    }
  }
}

TEST(TocTable, ReadsBackWhatItEncodesAndNamesWhereATableIsBroken) {
  // For a folder the two numbers are its parent and the index after its last entry, for a file its
  // offset and size. So d, entry 1, spans up to 3 and holds only f.
  const std::vector<TocRecord> records{{"", true, 0, 4}, {"d", true, 0, 3}, {"f", false, 0x100, 5}, {"g", false, 0x200, 6}};
  const auto toc = EncodeToc(records);
  ASSERT_TRUE(toc);
  const ReadTableResult read = ReadTableBytes(toc->bytes);
  ASSERT_TRUE(read.problem.empty()) << read.problem;
  ASSERT_EQ(read.items.size(), 4u);
  EXPECT_EQ(read.items[2].name, "f");
  EXPECT_EQ(read.items[2].parent, 1u);
  EXPECT_EQ(read.items[3].name, "g");
  EXPECT_EQ(read.items[3].parent, 0u);
  EXPECT_EQ(read.items[3].offset, 0x200u);

  std::string broken = toc->bytes;
  // Entries take 12 bytes and numbers are big-endian, so this is the lowest byte of entry 1's last
  // field: 3 becomes 9, while the root counts 4 entries.
  broken[12 + 11] = 9;  // the folder's next index past the root's count
  EXPECT_NE(ReadTableBytes(broken).problem.find("entry 1"), std::string::npos);
  // 30 bytes end inside the third entry, which starts at 24.
  EXPECT_FALSE(ReadTableBytes(toc->bytes.substr(0, 30)).problem.empty());

  EXPECT_TRUE(DiscNameLess("a", "B"));
  // Holds only if letters compare as capitals: '_' comes after 'B' but before 'b'.
  EXPECT_TRUE(DiscNameLess("B", "_"));
  EXPECT_FALSE(DiscNameLess("abc", "ABC"));
}
