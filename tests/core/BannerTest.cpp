/*
 * Checks the decoding of banner pixels and texts, first on bare values and then through a disc
 * image. BannerDisc builds an image with a chosen banner, opens it as a GCISO and notes where
 * opening.bnr starts; the tests then change bytes through Patch and ask the GCISO for the fields.
 * Patches come after Open, so the fields have to reflect the file as it is when they are asked
 * for.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/Banner.h"
#include "core/GCISO.h"

using namespace vesper;
namespace vt = vesper::testing;

TEST(Banner, PixelsToColours) {
  // With the top bit set, a pixel has 5 bits a channel, shifted left by 3; otherwise it has 3 bits
  // of alpha and 4 bits a channel, shifted by 4. So 0x1234 is alpha 1 with 2, 3 and 4, giving
  // 0x203040, and the alpha does not affect this colour.
  struct Case {
    std::uint16_t pixel;
    std::uint32_t rgb;
  } cases[] = {
      {0xFFFF, 0xF8F8F8}, {0x8000, 0x000000}, {0xFC00, 0xF80000}, {0x83E0, 0x00F800}, {0x801F, 0x0000F8},
      {0x7FFF, 0xF0F0F0}, {0x0F00, 0xF00000}, {0x7000, 0x000000}, {0x1234, 0x203040},
  };
  for (const auto& c : cases) EXPECT_EQ(Rgb5a3ToColor(c.pixel), c.rgb) << std::hex << c.pixel;
  EXPECT_EQ(Rgb5a3ToArgb(0x0F00) >> 24, 0u);      // alpha 0: transparent
  EXPECT_EQ(Rgb5a3ToArgb(0x7F00) >> 24, 0xFFu);   // alpha 7: opaque
  EXPECT_EQ(Rgb5a3ToArgb(0x8000) >> 24, 0xFFu);   // the 5-bit form is opaque
}

TEST(Banner, PixelNumbersToPositions) {
  struct Case {
    // Pixels run in tiles of 4 by 4, with 24 tiles to a row: 383 is the last pixel of tile 23, at
    // (95, 3), and 384 starts the next row of tiles at y = 4.
    int n, x, y;
  } cases[] = {{0, 0, 0}, {3, 3, 0}, {4, 0, 1}, {15, 3, 3}, {16, 4, 0}, {383, 95, 3}, {384, 0, 4}, {3071, 95, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(IconPixelX(c.n), c.x) << c.n;
    EXPECT_EQ(IconPixelY(c.n), c.y) << c.n;
  }
}

TEST(Banner, VersionDecidesTheRecords) {
  for (const char* six : {"BNR2", "bnr1", "BNR3", ""}) EXPECT_EQ(BannerRecordCount(six), 6) << six;
  EXPECT_EQ(BannerRecordCount("BNR1"), 1);
  // The records start at byte 6176 and take 320 bytes each: 6176 + 320, and below 6176 + 6 * 320.
  EXPECT_EQ(BannerLayoutSize("BNR1"), 6496);
  EXPECT_EQ(BannerLayoutSize("BNR2"), 8096);
}

namespace {

struct BannerDisc {
  vt::TempDir dir;
  builder::BuiltImage built;
  GCISO iso;
  std::uint32_t bannerOffset = 0;

  explicit BannerDisc(builder::BannerSpec banner) {
    builder::ImageSpec desc;
    desc.banner = std::move(banner);
    desc.root = {builder::Node::File("after.bin", std::string(64, '\x77'))};
    built = builder::BuildImage(desc, dir / "b.gcm");
    EXPECT_TRUE(iso.Open(built.path.string()));
    bannerOffset = built.entries[built.IndexOf("opening.bnr")].offset;
  }
  void Patch(std::uint32_t at, const std::string& bytes) { builder::PatchBytes(built.path, bannerOffset + at, bytes); }
};

}  // namespace

TEST(Banner, TextFields) {
  builder::BannerSpec desc;
  desc.records.resize(6);
  desc.records[5].maker = "Maker5";
  BannerDisc b(desc);
  // The literal is split so that \0 does not take the 1 as an octal digit, and the length 4 keeps
  // the NUL.
  b.Patch(0, std::string("BN\0" "1", 4));
  EXPECT_EQ(b.iso.GetBannerVersion(), "BN");
  b.Patch(0x1820, std::string(32, 'S'));                 // short name fills its field: no NUL
  b.Patch(0x1840, "next field");
  EXPECT_EQ(b.iso.GetBannerShortName(0), std::string(32, 'S'));
  b.Patch(0x1820 + 320, std::string("\0rest", 5));       // first byte zero: empty text
  EXPECT_EQ(b.iso.GetBannerShortName(1), "");
  // A newline becomes a space, and the NUL ends the text before the second newline.
  b.Patch(0x18E0, std::string("ab\ncd\0\nx", 8));
  EXPECT_EQ(b.iso.GetBannerComment(0), "ab cd");
  EXPECT_EQ(b.iso.GetBannerMaker(5), "Maker5");
  EXPECT_EQ(b.bannerOffset + 0x1EE0, b.bannerOffset + 0x18A0 + 5 * 320);
  b.Patch(0x1F20, std::string(128, 'C'));               // the comment of language 5 ends just before 0x1FA0
  EXPECT_EQ(b.iso.GetBannerComment(5).size(), 128u);
}

TEST(Banner, IconPixelsInHostOrder) {
  builder::BannerSpec desc;
  for (int n = 0; n < banner::kIconPixels; ++n) desc.icon[n] = static_cast<std::uint16_t>(0x8000 | n);
  BannerDisc b(desc);
  vesper::BannerImage pixels{};
  b.iso.ReadBannerImage(pixels);
  EXPECT_EQ(pixels, desc.icon);
}

TEST(Banner, ShortBannerNeverReadsPastItsEnd) {
  builder::BannerSpec desc;
  desc.records.resize(6, builder::BannerRecordSpec{"S", "L", "M", "C"});
  desc.lengthInToc = 100;  // claims BNR2 but holds 100 bytes
  BannerDisc b(desc);
  EXPECT_EQ(b.iso.GetBannerVersion(), "BNR2");
  EXPECT_EQ(b.iso.GetBannerShortName(0), "");
  EXPECT_EQ(b.iso.GetBannerComment(5), "");
  vesper::BannerImage pixels{};
  // Filled beforehand, so the zeros past the banner's end must come from the read itself.
  pixels.fill(0x1234);
  b.iso.ReadBannerImage(pixels);
  for (int n = 0; n < 34; ++n) EXPECT_EQ(pixels[n], desc.icon[n]);  // bytes 0x20..0x63 are inside
  for (int n = 34; n < banner::kIconPixels; ++n) ASSERT_EQ(pixels[n], 0) << n;
}
