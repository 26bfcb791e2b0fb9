// The container readers against the peers: a small disc with a pressed disc's junk in its gaps,
// converted by dolphin-tool and by wit (raw copies, junk kept) to every container they write,
// reads back byte for byte. Each peer's rows are skipped where it is not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ContainerDisc.h"
#include "ContainerFiles.h"
#include "ShellQuote.h"
#include "TempDir.h"
#include "core/DiscJunk.h"
#include "core/Layout.h"
#include "core/Sha1.h"

using namespace vesper;
namespace vt = vesper::testing;

namespace {

struct Conversion {
  std::string peer;       // "dolphin" or "wit"
  std::string file;       // output name (its extension tells wit the format)
  std::string arguments;  // the conversion's own
  DiscFormat format;
  std::string compression;
};

std::string Command(const Conversion& c, const std::filesystem::path& dir) {
  const std::string in = vt::ShellQuote((dir / "disc.gcm").string());
  const std::string out = vt::ShellQuote((dir / c.file).string());
  if (c.peer == "dolphin") {
    return std::string(vt::kDolphinTool) + " convert -i " + in + " -o " + out + " " + c.arguments + " >/dev/null 2>&1";
  }
  return "wit copy --raw -q " + c.arguments + " " + in + " " + out + " >/dev/null 2>&1";
}

}  // namespace

TEST(ContainerInterop, EveryContainerThePeersWriteReadsBackToTheDisc) {
  const bool dolphin = vt::HaveProgram(vt::kDolphinTool);
  const bool wit = vt::HaveProgram("wit");
  if (!dolphin && !wit) GTEST_SKIP() << "neither dolphin-tool nor wit is installed";
  vt::TempDir dir;
  const auto built = vt::BuildSectorDisc(dir / "disc.gcm");
  const std::string disc = builder::ReadWholeFile(built.path);
  const Sha1Digest discSha1 = Sha1Of(vt::Bytes(disc));

  const Conversion conversions[] = {
      {"dolphin", "zstd.rvz", "-f rvz -b 131072 -c zstd -l 5", DiscFormat::Rvz, "zstd"},
      {"dolphin", "lzma2.rvz", "-f rvz -b 32768 -c lzma2 -l 3", DiscFormat::Rvz, "lzma2"},
      {"dolphin", "none.rvz", "-f rvz -b 65536 -c none -l 0", DiscFormat::Rvz, "none"},
      {"dolphin", "32k.gcz", "-f gcz -b 32768", DiscFormat::Gcz, "zlib"},
      {"dolphin", "16k.gcz", "-f gcz -b 16384", DiscFormat::Gcz, "zlib"},
      {"dolphin", "lzma.wia", "-f wia -b 2097152 -c lzma -l 5", DiscFormat::Wia, "lzma"},
      {"dolphin", "none.wia", "-f wia -b 4194304 -c none -l 0", DiscFormat::Wia, "none"},
      {"wit", "w.ciso", "--ciso", DiscFormat::Ciso, "none"},
      {"wit", "w.gcz", "--gcz", DiscFormat::Gcz, "zlib"},
      {"wit", "lzma.wia", "--wia=lzma", DiscFormat::Wia, "lzma"},
      {"wit", "bzip2.wia", "--wia=bzip2", DiscFormat::Wia, "bzip2"},
      {"wit", "purge.wia", "--wia=purge", DiscFormat::Wia, "purge"},
      {"wit", "none.wia", "--wia=none", DiscFormat::Wia, "none"},
  };
  for (const Conversion& c : conversions) {
    if ((c.peer == "dolphin" && !dolphin) || (c.peer == "wit" && !wit)) continue;
    SCOPED_TRACE(c.peer + " " + c.arguments);
    const auto out = dir / (c.peer + "-" + c.file);
    Conversion named = c;
    named.file = out.filename().string();
    ASSERT_EQ(std::system(Command(named, dir.path()).c_str()), 0);
    auto d = vt::OpenDisc(out);
    ASSERT_TRUE(d.open.reader) << d.open.error;
    EXPECT_EQ(d->Format(), c.format);
    EXPECT_EQ(d->Info().compression, c.compression);
    EXPECT_EQ(d->Info().storedSize, std::filesystem::file_size(out));
    // CISO records no disc size: a full disc, zeros past what the image held.
    const std::uint64_t size = c.format == DiscFormat::Ciso ? layout::kStandardDiscSize : disc.size();
    EXPECT_EQ(d->Size(), size);
    const std::string read = vt::ReadDisc(*d.open.reader, disc.size());
    EXPECT_TRUE(Sha1Of(vt::Bytes(read)) == discSha1);
    if (size > disc.size()) {
      std::string tail(65536, 'x');
      d->ReadAt(size - tail.size(), std::span(reinterpret_cast<unsigned char*>(tail.data()), tail.size()));
      EXPECT_EQ(tail.find_first_not_of('\0'), std::string::npos);
    }
    EXPECT_EQ(d->Fault(), "");
  }

  if (dolphin) {
    // dolphin-tool packs the junk of every gap as the seed of its sector, worked out from the
    // bytes; each stored seed is the one our generator makes from the game ID.
    const std::string rvz = builder::ReadWholeFile(dir / "dolphin-none.rvz");
    EXPECT_LT(rvz.size(), disc.size() * 3 / 4);
    int found = 0;
    for (std::uint32_t sector = 0; sector * 0x8000ull < disc.size(); ++sector) {
      const auto seed = JunkGenerator::SeedFor(std::span<const unsigned char, 4>(vt::Bytes(disc).first<4>()), 0, sector);
      std::string stored(68, '\0');
      for (std::size_t w = 0; w < seed.size(); ++w) vt::PutBe32(stored, 4 * w, seed[w]);
      if (rvz.find(stored) != std::string::npos) ++found;
    }
    EXPECT_GE(found, 3);
  }
}
