/*
 * Runs the banner, banner-export and banner-set commands on freshly built images and checks exit
 * codes, printed text and the bytes left on disk. Each test builds its own BannerScene, so none
 * relies on what another wrote. Texts and icon are compared with the pattern the scene was made
 * from, and an image that a refused command must leave alone is compared with its bytes from
 * before the run. PngPixels decodes the exported PNG with zlib alone, which also checks the file's
 * structure.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/BannerScene.h"
#include "support/RunCli.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;

namespace {

std::string Field(const vt::BannerScene& s, int language, std::size_t offset, std::size_t length) {
  return s.Record(language).substr(offset, length);
}

// Fills with zero bytes up to a field's width, so a comparison also proves that no tail of the old
// text is left. bytes must not be longer than n: the subtraction is unsigned and would wrap to a
// huge count.
std::string Padded(const std::string& bytes, std::size_t n) { return bytes + std::string(n - bytes.size(), '\0'); }

// RGBA pixels of a PNG as written by banner-export (8-bit RGBA, unfiltered rows).
std::vector<std::uint32_t> PngPixels(const std::string& png, int& width, int& height) {
  // PNG stores its integers big-endian. The cast keeps bytes from 0x80 up from being
  // sign-extended, and at() throws on a file cut short.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.at(at + i));
    return v;
  };
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  // A chunk is length, type, data and CRC, 12 bytes around the data, and the first one follows the
  // 8-byte signature.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the size length + 4.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    EXPECT_EQ(be32(at + 8 + length), crc) << type;
    if (type == "IHDR") {
      width = static_cast<int>(be32(at + 8));
      height = static_cast<int>(be32(at + 12));
      // Bit depth 8, colour type 6 (RGBA), then the zeros for compression, filter method and no
      // interlacing. The explicit 5 is needed because the literal contains zero bytes.
      EXPECT_EQ(data.substr(8), std::string("\x08\x06\x00\x00\x00", 5));
    }
    // The IDAT chunks together form one zlib stream, so they are joined before anything is
    // inflated.
    if (type == "IDAT") idat += data;
    at += 12 + length;
  }
  // One filter byte precedes the pixels of each row: for 96 x 32 that makes 32 * (1 + 384) = 12320
  // bytes. A stream that inflates to more fails with Z_BUF_ERROR.
  std::string raw(static_cast<std::size_t>(height) * (1 + 4 * static_cast<std::size_t>(width)), '\0');
  uLongf rawSize = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * (1 + 4 * static_cast<std::size_t>(width));
    // Filter type 0 stores the samples as they are; with another type the bytes read below would
    // be differences, not colours.
    EXPECT_EQ(raw[row], '\0');
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + row + 1 + 4 * static_cast<std::size_t>(x));
      // Reorders R, G, B, A into 0xAARRGGBB, the form the export test compares with Rgb5a3ToArgb.
      pixels.push_back((std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  return pixels;
}

TEST(BannerCli, ShowsTheTextsOfALanguageAsJson) {
  vt::BannerScene s(vt::PatternBanner("BNR2"));
  const vt::CliResult run = vt::RunCli({"banner", s.image().string(), "--lang", "3", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"version": "BNR2", "language": 3, "short_name": "Short 3",
      "long_name": "Long name 3", "maker": "Maker 3", "comment": "Comment 3 second line"})"));
  // Without --lang the command shows language 0.
  const vt::CliResult text = vt::RunCli({"banner", s.image().string()});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("Short 0"), std::string::npos);
  EXPECT_NE(text.out.find("英文"), std::string::npos);
}

TEST(BannerCli, RefusesWhatTheBannerHasNot) {
  vt::BannerScene bnr1(vt::PatternBanner("BNR1"));
  const vt::CliResult lang = vt::RunCli({"banner", bnr1.image().string(), "--lang", "1"});
  EXPECT_NE(lang.exitCode, 0);
  EXPECT_NE(lang.err.find("--lang 1"), std::string::npos);

  vt::BannerScene none(std::nullopt, true);
  const vt::CliResult missing = vt::RunCli({"banner", none.image().string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("错误: GC-Iso 没有 Banner (opening.bnr)."), std::string::npos);
  // A failed export must not leave an empty or partial file behind.
  const vt::CliResult bnr = vt::RunCli({"banner-export", none.image().string(), "--bnr", none.out("x.bnr")});
  EXPECT_EQ(bnr.exitCode, 1);
  EXPECT_FALSE(fs::exists(none.out("x.bnr")));
}

TEST(BannerCli, ReportsADamagedBanner) {
  auto desc = vt::PatternBanner("BNR2");
  // A BNR2 banner takes 32 + 6144 (96 x 32 pixels of 2 bytes) + 6 * 320 (texts) = 8096 bytes, so
  // the table of contents now claims 96 too few. The texts are still printed to stdout, while the
  // error goes to stderr and sets the exit code.
  desc.lengthInToc = 8000;
  vt::BannerScene s(desc, true);
  const vt::CliResult run = vt::RunCli({"banner", s.image().string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("错误: Banner 已损坏 (长度 8000 字节, 需要 8096 字节)"), std::string::npos);
  EXPECT_NE(run.out.find("Short 0"), std::string::npos);
}

TEST(BannerCli, ExportsRawBitmapAndPng) {
  vt::BannerScene s(vt::PatternBanner("BNR2"), true);
  const std::string image = s.image().string();
  // The name is given without an extension, and the export adds .bnr.
  ASSERT_EQ(vt::RunCli({"banner-export", image, "--bnr", s.out("raw")}).exitCode, 0);
  EXPECT_EQ(builder::ReadWholeFile(s.out("raw.bnr")), builder::ReadBytes(s.image(), s.bannerOffset, s.bannerLength));

  const vt::CliResult bmp = vt::RunCli({"banner-export", image, "--bmp", s.out("icon.bmp")});
  ASSERT_EQ(bmp.exitCode, 0) << bmp.err;
  // The space before the newline is part of the expected output; banner-set prints its line
  // without one.
  EXPECT_EQ(bmp.out, "完成. \n");
  const vt::Bitmap bitmap = vt::ReadBmp24(s.out("icon.bmp"));
  ASSERT_EQ(bitmap.pixels.size(), 96u * 32u);

  ASSERT_EQ(vt::RunCli({"banner-export", image, "--png", s.out("icon.png")}).exitCode, 0);
  int width = 0, height = 0;
  const auto png = PngPixels(builder::ReadWholeFile(s.out("icon.png")), width, height);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 32);
  ASSERT_EQ(png.size(), 96u * 32u);
  const BannerImage icon = vt::PatternIcon();
  for (int n = 0; n < banner::kIconPixels; ++n) {
    // n counts pixels in the banner's stored order, while both exports are read row by row, so the
    // position is mapped first: column 2 of row 1 is index 98. The PNG is compared with its alpha,
    // the 24-bit bitmap by colour alone.
    const auto at = static_cast<std::size_t>(IconPixelY(n) * 96 + IconPixelX(n));
    ASSERT_EQ(png[at], Rgb5a3ToArgb(icon[static_cast<std::size_t>(n)])) << n;
    ASSERT_EQ(bitmap.pixels[at], Rgb5a3ToColor(icon[static_cast<std::size_t>(n)])) << n;
  }
}

TEST(BannerCli, ExportNeedsExactlyOneOutput) {
  vt::BannerScene s(vt::PatternBanner("BNR2"));
  EXPECT_NE(vt::RunCli({"banner-export", s.image().string()}).exitCode, 0);
  EXPECT_NE(vt::RunCli({"banner-export", s.image().string(), "--bmp", s.out("a"), "--png", s.out("b")}).exitCode, 0);
  EXPECT_FALSE(fs::exists(s.out("a.bmp")));
}

TEST(BannerCli, ExportNeverWritesOverTheImage) {
  vt::BannerScene s(vt::PatternBanner("BNR2"));
  // The link has a different name from the image but leads to the same file, so comparing path
  // texts would not catch it.
  fs::create_symlink(s.image(), s.dir / "link.png");
  const std::string before = s.ImageBytes();
  const vt::CliResult run = vt::RunCli({"banner-export", s.image().string(), "--png", s.out("link.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("错误: 不能写入打开的 GC-Iso"), std::string::npos);
  EXPECT_EQ(s.ImageBytes(), before);
}

TEST(BannerCli, SetWritesTheGivenFieldsAndKeepsTheOthers) {
  vt::BannerScene s(vt::PatternBanner("BNR2"));
  const std::string before = s.Record(2);
  const vt::CliResult run = vt::RunCli({"banner-set", s.image().string(), "--lang", "2", "--short-name", "Café", "--comment",
                             "one\ntwo", "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "完成.\n");
  // é is two bytes in the UTF-8 argument but one in the field, which leaves 4 text bytes and 28
  // zeros.
  EXPECT_EQ(Field(s, 2, 0, 32), Padded("Caf\xE9", 32));  // Windows-1252
  EXPECT_EQ(Field(s, 2, 192, 128), Padded("one\ntwo", 128));
  EXPECT_EQ(s.Record(2).substr(32, 160), before.substr(32, 160));  // bytes 32-63, long name, maker
}

TEST(BannerCli, SetCountsBytesInTheDiscsCodePage) {
  vt::BannerScene s(vt::PatternBanner("BNR2"), false, "GVSJ");  // Shift-JIS
  const std::string image = s.image().string();
  const std::string before = s.ImageBytes();

  // 18 characters of 2 bytes each make 36, four more than the field holds. The text is refused,
  // not cut, and the image stays as it was.
  const vt::CliResult tooLong = vt::RunCli({"banner-set", image, "--lang", "0", "--short-name", "ゼルダの伝説ゼルダの伝説ゼルダの伝説", "--yes"});
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_NE(tooLong.err.find("--short-name is 36 bytes in Shift-JIS (CP932); the field holds 32"), std::string::npos);
  EXPECT_EQ(s.ImageBytes(), before);

  // Length is not the obstacle here: é has no place in Shift-JIS, and one such character refuses
  // the whole value.
  const vt::CliResult noPlace = vt::RunCli({"banner-set", image, "--lang", "0", "--maker", "Ω€\u00e9", "--yes"});
  EXPECT_EQ(noPlace.exitCode, 1);
  EXPECT_EQ(s.ImageBytes(), before);

  // 14 characters are 28 bytes in Shift-JIS and fit, though the same text is 42 bytes in UTF-8.
  // Success here shows that the limit counts the encoded bytes.
  ASSERT_EQ(vt::RunCli({"banner-set", image, "--lang", "0", "--short-name", "ゼルダの伝説ゼルダの伝説ゼル", "--yes"}).exitCode, 0);
  const std::string zelda = "\x83\x5B\x83\x8B\x83\x5F\x82\xCC\x93\x60\x90\xE0";
  EXPECT_EQ(Field(s, 0, 0, 32), Padded(zelda + zelda + "\x83\x5B\x83\x8B", 32));
  const auto json = nlohmann::json::parse(vt::RunCli({"banner", image, "--json"}).out);
  EXPECT_EQ(json["short_name"], "ゼルダの伝説ゼルダの伝説ゼル");
}

TEST(BannerCli, SetWithoutYesOnAPipeAnswersNo) {
  vt::BannerScene s(vt::PatternBanner("BNR2"));
  const std::string before = s.ImageBytes();
  // With no terminal to ask on, the missing --yes counts as a no: the failure line goes to stdout,
  // the reason to stderr, and nothing is written.
  const vt::CliResult run = vt::RunCli({"banner-set", s.image().string(), "--lang", "0", "--maker", "Nobody"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Banner 替换失败.\n");
  EXPECT_NE(run.err.find("without a terminal to ask on, pass --yes"), std::string::npos) << run.err;
  EXPECT_EQ(s.ImageBytes(), before);
  EXPECT_NE(vt::RunCli({"banner-set", s.image().string(), "--lang", "0"}).exitCode, 0);  // nothing to set
  EXPECT_NE(vt::RunCli({"banner-set", s.image().string(), "--short-name", "x"}).exitCode, 0);  // --lang required
}

}  // namespace
