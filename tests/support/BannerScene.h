#pragma once
// Fixtures for the banner tests: images with a banner of our making (distinct texts in every
// record, bytes 32-63 of each record filled with a pattern, an icon using both pixel forms),
// a session holding the open image, and a reader for the 24-bit bitmaps we write.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "commands/Session.h"
#include "core/Banner.h"
#include "core/GCISO.h"
#include "support/ScriptedPort.h"
#include "support/TempDir.h"

namespace vesper::testing {

// Pixel n uses the 5-bit form for odd n and the 4-bit form with alpha for even n.
inline BannerImage PatternIcon() {
  BannerImage icon{};
  for (std::size_t n = 0; n < icon.size(); ++n) {
    const auto v = static_cast<std::uint16_t>(n * 2654435761u >> 7);
    icon[n] = (n % 2) ? static_cast<std::uint16_t>(0x8000 | v) : static_cast<std::uint16_t>(v & 0x7FFF);
  }
  return icon;
}

inline builder::BannerSpec PatternBanner(const std::string& version) {
  builder::BannerSpec desc;
  desc.version = version;
  const int records = BannerRecordCount(version);
  for (int l = 0; l < records; ++l) {
    const std::string n = std::to_string(l);
    desc.records.push_back({"Short " + n, "Long name " + n, "Maker " + n, "Comment " + n + "\nsecond line"});
  }
  desc.icon = PatternIcon();
  return desc;
}

// The 32 bytes that stand at record offset 32 of record l in a BannerScene.
inline std::string RecordPattern(int l) {
  std::string bytes(32, '\0');
  for (int i = 0; i < 32; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(0xA0 + l * 7 + i);
  return bytes;
}

class BannerScene {
 public:
  // An image whose banner is the last thing in it (a write past the banner's records would
  // grow the file), or, with fileAfter, followed by one more file.
  explicit BannerScene(std::optional<builder::BannerSpec> banner, bool fileAfter = false,
                       const std::string& gameCode = "GVSE")
      : dir(temp.path()) {
    builder::ImageSpec desc;
    desc.gameCode = gameCode;
    desc.banner = std::move(banner);
    if (fileAfter) desc.root.push_back(builder::Node::File("after.bin", std::string(100, 'z')));
    built = builder::BuildImage(desc, dir / "disc.gcm");
    if (desc.banner) {
      const auto& entry = built.entries[built.IndexOf(std::string(kBannerFileName))];
      bannerOffset = entry.offset;
      bannerLength = entry.length;
      const int records = BannerRecordCount(desc.banner->version);
      for (int l = 0; l < records; ++l) {
        const std::uint64_t at = bannerOffset + banner::kRecordsOffset + static_cast<std::uint64_t>(l) * banner::kRecordSize + 32;
        if (at + 32 <= built.imageSize) builder::PatchBytes(image(), at, RecordPattern(l));
      }
    }
  }
  ~BannerScene() { session.Iso.reset(); }

  std::filesystem::path image() const { return dir / "disc.gcm"; }
  std::string out(const std::string& name) const { return (dir / name).string(); }

  void Open(OpenMode mode = OpenMode::ReadWrite) {
    session.Iso = std::make_unique<GCISO>();
    ASSERT_TRUE(session.Iso->Open(image().string(), mode));
    session.IsoOpen = true;
  }

  std::string ImageBytes() const { return builder::ReadWholeFile(image()); }
  std::string Record(int l) const {
    return builder::ReadBytes(image(), bannerOffset + banner::kRecordsOffset + static_cast<std::uint64_t>(l) * banner::kRecordSize,
                              banner::kRecordSize);
  }

  TempDir temp;
  std::filesystem::path dir;
  builder::BuiltImage built;
  std::uint32_t bannerOffset = 0;
  std::uint32_t bannerLength = 0;
  ScriptedPort port;
  commands::Session session;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::vector<std::uint32_t> pixels;  // top row first, 0x00RRGGBB
};

// Reads an uncompressed 24-bit BMP (bottom-up rows padded to 4 bytes).
inline Bitmap ReadBmp24(const std::filesystem::path& path) {
  const std::string bytes = builder::ReadWholeFile(path);
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
  };
  Bitmap bmp;
  if (bytes.size() < 54 || bytes.substr(0, 2) != "BM") return bmp;
  bmp.width = static_cast<int>(le(18, 4));
  bmp.height = static_cast<int>(le(22, 4));
  bmp.bitsPerPixel = static_cast<int>(le(28, 2));
  const std::size_t dataStart = le(10, 4);
  const std::size_t rowBytes = (static_cast<std::size_t>(bmp.width) * 3 + 3) & ~std::size_t{3};
  for (int y = 0; y < bmp.height; ++y) {
    const std::size_t row = dataStart + static_cast<std::size_t>(bmp.height - 1 - y) * rowBytes;
    for (int x = 0; x < bmp.width; ++x) {
      const std::size_t p = row + static_cast<std::size_t>(x) * 3;
      bmp.pixels.push_back(le(p, 3));  // B, G, R in the file
    }
  }
  return bmp;
}

}  // namespace vesper::testing
