// The container readers on small containers made by hand (tests/support/ContainerFiles.h):
// each reads back the disc it holds, byte for byte, and says what it is; the shared reader
// decodes each piece once while it keeps it, decodes ahead in order, and gives zeros and a
// fault for a piece that does not decode.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "ContainerDisc.h"
#include "ContainerFiles.h"
#include "TempDir.h"
#include "core/Layout.h"
#include "core/formats/ContainerReader.h"

using namespace vesper;
namespace vt = vesper::testing;

TEST(ContainerRead, EachFormatReadsBackItsDiscAndSaysWhatItIs) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(vt::JunkDiscSpec(), dir / "disc.gcm");
  const std::string disc = builder::ReadWholeFile(built.path);
  ASSERT_GT(disc.size(), 0x100000u);

  struct Case {
    std::string name;
    std::string bytes;
    DiscFormat format;
    std::string compression;
    std::uint32_t blockSize;
  };
  const Case cases[] = {
      {"plain", disc, DiscFormat::Plain, "none", 0},
      {"ciso", vt::MakeCiso(disc, 0x8000), DiscFormat::Ciso, "none", 0x8000},
      {"gcz", vt::MakeGcz(disc, 0x4000), DiscFormat::Gcz, "zlib", 0x4000},
      {"wia", vt::MakeSignedWia(disc, {false, false, 2u << 20, false}).bytes, DiscFormat::Wia, "none", 2u << 20},
      {"rvz packed", vt::MakeSignedWia(disc, {true, false, 0x8000, true}).bytes, DiscFormat::Rvz, "none", 0x8000},
      {"rvz zstd packed", vt::MakeSignedWia(disc, {true, true, 0x10000, true}).bytes, DiscFormat::Rvz, "zstd", 0x10000},
      {"rvz zstd", vt::MakeSignedWia(disc, {true, true, 0x8000, false}).bytes, DiscFormat::Rvz, "zstd", 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "container";
    vt::WriteBytes(path, c.bytes);
    auto d = vt::OpenDisc(path);
    ASSERT_TRUE(d.open.reader) << d.open.error;
    const ContainerInfo info = d->Info();
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.compression, c.compression);
    EXPECT_EQ(info.blockSize, c.blockSize);
    EXPECT_EQ(info.storedSize, c.bytes.size());
    EXPECT_FALSE(info.rebuilt);
    EXPECT_EQ(d->PlainDescriptor() >= 0, c.format == DiscFormat::Plain);
    if (c.format == DiscFormat::Ciso) {
      // CISO does not record the disc's size: a full disc, zeros past what was stored.
      EXPECT_EQ(d->Size(), static_cast<std::uint64_t>(layout::kStandardDiscSize));
      std::string tail(4096, 'x');
      EXPECT_EQ(d->ReadAt(d->Size() - 4096, std::span(reinterpret_cast<unsigned char*>(tail.data()), 4096)), 4096u);
      EXPECT_EQ(tail, std::string(4096, '\0'));
    } else {
      EXPECT_EQ(d->Size(), disc.size());
    }
    EXPECT_TRUE(vt::ReadDisc(*d.open.reader, disc.size()) == disc);
    // Small reads across piece boundaries, backwards, and one past the end.
    for (std::uint64_t at : {std::uint64_t{0x7FFE}, std::uint64_t{0x40}, disc.size() - 3}) {
      std::string got(6, 'x');
      const std::size_t n = d->ReadAt(at, std::span(reinterpret_cast<unsigned char*>(got.data()), got.size()));
      const std::string want = disc.substr(at, 6);
      EXPECT_EQ(got.substr(0, want.size()), want) << at;
      if (c.format != DiscFormat::Ciso) {
        EXPECT_EQ(n, want.size()) << at;
      }
    }
    EXPECT_EQ(d->Fault(), "");
  }
  // The packed RVZ stores the junk as seeds: much smaller than the disc, whose files are
  // incompressible.
  EXPECT_LT(cases[4].bytes.size(), disc.size() * 3 / 4);
}

TEST(ContainerRead, NkitImagesSayTheyAreRebuilt) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(vt::JunkDiscSpec(), dir / "disc.gcm");
  std::string disc = builder::ReadWholeFile(built.path);
  std::memcpy(disc.data() + 0x200, "NKIT v01", 8);
  for (const std::string& bytes : {disc, vt::MakeGcz(disc, 0x8000)}) {
    vt::WriteBytes(dir / "nkit", bytes);
    auto d = vt::OpenDisc(dir / "nkit");
    ASSERT_TRUE(d.open.reader);
    EXPECT_TRUE(d->Rebuilt());
    EXPECT_TRUE(d->Info().rebuilt);
  }
}

namespace {

// Pieces of 1000 bytes whose bytes are their index; piece 7 does not decode. Counts decodes.
class CountingPieces final : public PieceSource {
 public:
  DiscPiece Locate(std::uint64_t offset) const override { return {offset / 1000, offset / 1000 * 1000, 1000, false}; }
  bool Decode(const DiscPiece& piece, std::vector<unsigned char>& out, std::string& why) const override {
    {
      std::lock_guard lock(mutex);
      ++decodes[piece.key];
    }
    if (piece.key == 7) {
      why = "garbage";
      return false;
    }
    out.assign(1000, static_cast<unsigned char>(piece.key));
    return true;
  }
  std::string Name(const DiscPiece& piece) const override { return "piece " + std::to_string(piece.key); }

  mutable std::mutex mutex;
  mutable std::map<std::uint64_t, int> decodes;
};

}  // namespace

TEST(ContainerRead, PiecesDecodeOnceWhileKeptAndAFailedOneReadsAsZerosWithAFault) {
  auto source = std::make_unique<CountingPieces>();
  CountingPieces& pieces = *source;
  ContainerInfo info;
  info.format = DiscFormat::Rvz;
  info.blockSize = 1000;
  info.discSize = 50'500;  // the last piece reaches past the disc's end
  ContainerReader reader(info, std::move(source));
  unsigned char b[10];
  // Many small reads inside one piece decode it once.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(reader.ReadAt(3000 + 10 * i, b), 10u);
  EXPECT_EQ(b[0], 3);
  // Through the whole disc in order: every piece once, whichever thread decodes it.
  std::vector<unsigned char> all(60'000, 0xEE);
  EXPECT_EQ(reader.ReadAt(0, std::span(all).first(6500)), 6500u);
  EXPECT_EQ(reader.ReadAt(8000, std::span(all).subspan(8000, 52'000)), 42'500u);
  for (std::size_t i = 8000; i < 50'500; i += 999) ASSERT_EQ(all[i], i / 1000) << i;
  EXPECT_EQ(all[50'500], 0);  // past the end
  EXPECT_EQ(reader.Fault(), "");
  // Reading across the failed piece: what came before it, then zeros, and a fault naming it.
  std::vector<unsigned char> across(3000, 0xEE);
  EXPECT_EQ(reader.ReadAt(6500, across), 500u);
  EXPECT_EQ(across[499], 6);
  EXPECT_EQ(across[500], 0);
  EXPECT_EQ(across[2999], 0);
  EXPECT_EQ(reader.Fault(), "piece 7 (disc 0x1B58-0x1F40): garbage");
  std::lock_guard lock(pieces.mutex);
  for (const auto& [key, count] : pieces.decodes) EXPECT_EQ(count, 1) << "piece " << key;
  EXPECT_EQ(pieces.decodes.size(), 51u);
}
