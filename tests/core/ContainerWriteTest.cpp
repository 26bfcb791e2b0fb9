// The writers: every format and compression written from three small discs (a plain sample, one
// with a pressed disc's junk in its gaps, one with a Japanese header) reads back through our
// readers as the same disc; RVZ stores junk as seeds only where the generator makes exactly
// those bytes; the output does not depend on the number of threads; settings a format cannot
// hold are refused; a stop or a read failure ends the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ContainerDisc.h"
#include "ContainerFiles.h"
#include "TempDir.h"
#include "core/FileHandle.h"
#include "core/Layout.h"
#include "core/Sha1.h"
#include "core/formats/ContainerWriter.h"
#include "core/formats/DiscConversion.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;

namespace {

struct Written {
  ConversionOutcome outcome;
  std::string bytes;  // the file written
};

Written Write(const fs::path& in, const fs::path& out, WriteSettings asked, unsigned threads = 2,
              std::function<bool(std::uint64_t, std::uint64_t)> progress = {}) {
  auto disc = vt::OpenDisc(in);
  EXPECT_TRUE(disc.open.reader) << disc.open.error;
  const SettingsCheck check = CompleteSettings(asked, disc->Size());
  EXPECT_EQ(check.refusal, "");
  std::array<unsigned char, 0x80> head{};
  disc->ReadAt(0, head);
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  auto writer = MakeContainerWriter(check.settings, fd, disc->Size(), head);
  ConversionPlan plan;
  plan.disc = disc.open.reader.get();
  plan.writer = writer.get();
  plan.threads = threads;
  plan.progress = std::move(progress);
  Written w;
  w.outcome = ConvertDisc(plan);
  ::close(fd);
  w.bytes = builder::ReadWholeFile(out);
  return w;
}

fs::path JapaneseDisc(const fs::path& path) {
  builder::ImageSpec desc = vt::JunkDiscSpec();
  desc.gameCode = "GVSJ";
  desc.gameName = "\x83\x78\x83\x58\x83\x70\x81\x5B \x83\x65\x83\x58\x83\x67";  // ベスパー テスト in Shift-JIS
  desc.root.push_back(builder::Node::File("\x83\x66\x81\x5B\x83\x5E.bin", std::string(70000, '\x5C')));
  return builder::BuildImage(desc, path).path;
}

struct Row {
  DiscFormat format;
  std::uint32_t blockSize;
  const char* compression;
  bool everyDisc = false;  // else the disc with junk only: the other compressions
};

const Row kRows[] = {
    {DiscFormat::Plain, 0, "", true},
    {DiscFormat::Rvz, 0, "", true},  // 128 KiB zstd 5
    {DiscFormat::Rvz, 0x8000, "lzma2"},
    {DiscFormat::Rvz, 0x10000, "none"},
    {DiscFormat::Rvz, 4u << 20, "bzip2"},
    {DiscFormat::Rvz, 0x20000, "lzma"},
    {DiscFormat::Wia, 0, "", true},  // 2 MiB LZMA 5
    {DiscFormat::Wia, 2u << 20, "lzma2"},
    {DiscFormat::Wia, 2u << 20, "bzip2"},
    {DiscFormat::Wia, 4u << 20, "none"},
    {DiscFormat::Gcz, 0, "", true},  // 32 KiB
    {DiscFormat::Gcz, 0x4000, ""},
    {DiscFormat::Ciso, 0, "", true},  // 2 MiB
};

}  // namespace

TEST(ContainerWrite, EveryFormatReadsBackAsTheSameDisc) {
  vt::TempDir dir;
  const fs::path discs[] = {
      builder::BuildImage(builder::SampleImageSpec(5), dir / "plain.gcm").path,
      vt::BuildSectorDisc(dir / "junk.gcm").path,
      JapaneseDisc(dir / "japan.gcm"),
  };
  for (const fs::path& in : discs) {
    const std::string disc = builder::ReadWholeFile(in);
    for (const Row& row : kRows) {
      if (!row.everyDisc && in.filename() != "junk.gcm") continue;
      SCOPED_TRACE(in.filename().string() + " " + std::string(FormatKey(row.format)) + " " +
                   std::to_string(row.blockSize) + " " + row.compression);
      const Written w = Write(in, dir / "out", {row.format, row.blockSize, row.compression, std::nullopt});
      ASSERT_EQ(w.outcome.status, ConversionStatus::Done) << w.outcome.why;
      auto back = vt::OpenDisc(dir / "out");
      ASSERT_TRUE(back.open.reader) << back.open.error;
      EXPECT_EQ(back->Format(), row.format);
      EXPECT_EQ(back->Info().storedSize, w.bytes.size());
      // CISO records no disc size: a full disc comes back, zeros after what the image held.
      const std::uint64_t size = row.format == DiscFormat::Ciso ? layout::kStandardDiscSize : disc.size();
      ASSERT_EQ(back->Size(), size);
      EXPECT_TRUE(vt::ReadDisc(*back.open.reader, disc.size()) == disc);
      if (size > disc.size()) {
        std::string tail(65536, 'x');
        back->ReadAt(size - tail.size(), std::span(reinterpret_cast<unsigned char*>(tail.data()), tail.size()));
        EXPECT_EQ(tail.find_first_not_of('\0'), std::string::npos);
      }
      EXPECT_EQ(back->Fault(), "");
    }
  }
}

TEST(ContainerWrite, RvzStoresOnlyTheJunkOurGeneratorMakesAsSeeds) {
  vt::TempDir dir;
  const auto built = vt::BuildSectorDisc(dir / "junk.gcm");
  const std::string disc = builder::ReadWholeFile(built.path);
  const WriteSettings rvz{DiscFormat::Rvz, 0x8000, "none", std::nullopt};
  const Written packed = Write(built.path, dir / "junk.rvz", rvz);
  ASSERT_EQ(packed.outcome.status, ConversionStatus::Done);
  // Every 32 KiB sector that the gaps fill wholly is a seed record, not its bytes.
  const auto id = vt::Bytes(disc).first<4>();
  int whole = 0;
  for (std::uint64_t sector = 0; sector + 0x8000 <= disc.size(); sector += 0x8000) {
    std::string junk(0x8000, '\0');
    FillDiscJunk(id, 0, sector, std::span(reinterpret_cast<unsigned char*>(junk.data()), junk.size()));
    if (disc.compare(sector, 0x8000, junk) != 0) continue;
    ++whole;
    EXPECT_EQ(packed.bytes.find(junk.substr(0, 256)), std::string::npos) << "sector at " << sector;
  }
  EXPECT_GE(whole, 4);
  EXPECT_LT(packed.bytes.size(), disc.size() - whole * 0x8000 + 0x8000);

  // The same bytes on a disc with another game ID are not that disc's junk: stored as they are.
  std::string other = disc;
  other[3] = 'P';
  vt::WriteBytes(dir / "other.gcm", other);
  const Written literal = Write(dir / "other.gcm", dir / "other.rvz", rvz);
  ASSERT_EQ(literal.outcome.status, ConversionStatus::Done);
  EXPECT_GT(literal.bytes.size(), packed.bytes.size() + whole * 0x7F00);
  auto back = vt::OpenDisc(dir / "other.rvz");
  ASSERT_TRUE(back.open.reader);
  EXPECT_TRUE(vt::ReadDisc(*back.open.reader, other.size()) == other);
}

// A disc of 40 MiB goes round the window of pieces in flight many times over.
TEST(ContainerWrite, TheFileDoesNotDependOnTheNumberOfThreads) {
  vt::TempDir dir;
  builder::ImageSpec desc = vt::JunkDiscSpec();
  desc.tailGap = 40u << 20;
  const auto built = builder::BuildImage(desc, dir / "junk.gcm");
  for (const WriteSettings& s : {WriteSettings{DiscFormat::Rvz, 0x8000, "zstd", 1}, WriteSettings{DiscFormat::Gcz, 0x4000, "", 1}}) {
    const Written one = Write(built.path, dir / "one", s, 1);
    const Written many = Write(built.path, dir / "many", s, 5);
    ASSERT_EQ(many.outcome.status, ConversionStatus::Done);
    EXPECT_TRUE(one.bytes == many.bytes) << FormatKey(s.format);
  }
}

TEST(ContainerWrite, SettingsAFormatCannotHoldAreRefusedNamingWhatItTakes) {
  struct Case {
    WriteSettings asked;
    const char* refusal;  // a part of it; "" for settings that are taken
  };
  const Case cases[] = {
      {{DiscFormat::Rvz, 0x8000, "zstd", 22}, ""},
      {{DiscFormat::Rvz, 6u << 20, "lzma", 9}, ""},
      {{DiscFormat::Rvz, 0x4000, "", {}}, "RVZ 不能用 16384 字节的块; 可用: 32768 到 2097152 之间的 2 的幂, 或 2097152 的倍数"},
      {{DiscFormat::Rvz, 0x30000, "", {}}, "RVZ 不能用 196608 字节的块"},
      {{DiscFormat::Wia, 0x20000, "", {}}, "WIA 不能用 131072 字节的块; 可用: 2097152 的倍数"},
      {{DiscFormat::Wia, 0, "zstd", {}}, "WIA 不能用压缩 zstd; 可用: lzma, lzma2, bzip2, none"},
      {{DiscFormat::Rvz, 0, "zlib", {}}, "RVZ 不能用压缩 zlib; 可用: zstd, lzma, lzma2, bzip2, none"},
      {{DiscFormat::Rvz, 0, "zstd", 23}, "RVZ 的 zstd 不能用级别 23; 可用: 1 到 22"},
      {{DiscFormat::Wia, 0, "bzip2", 0}, "WIA 的 bzip2 不能用级别 0; 可用: 1 到 9"},
      {{DiscFormat::Rvz, 0, "none", 3}, "RVZ 的 none 没有压缩级别"},
      {{DiscFormat::Gcz, 0x3000, "", {}}, "GCZ 不能用 12288 字节的块; 可用: 16384 到 2097152 之间的 2 的幂"},
      {{DiscFormat::Gcz, 0, "zstd", {}}, "GCZ 不能用压缩 zstd; 可用: zlib"},
      {{DiscFormat::Ciso, 0x8000, "", {}}, "CISO 不能用 32768 字节的块; 可用: 65536 到 16777216 之间的 2 的幂"},
      {{DiscFormat::Plain, 0x8000, "", {}}, "GC-Iso 没有块"},
      {{DiscFormat::Plain, 0, "zstd", {}}, "GC-Iso 不能用压缩 zstd; 可用: none"},
  };
  for (const Case& c : cases) {
    const SettingsCheck check = CompleteSettings(c.asked, layout::kStandardDiscSize);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(check.refusal, "") << FormatKey(c.asked.format);
    } else {
      EXPECT_NE(check.refusal.find(c.refusal), std::string::npos) << check.refusal;
    }
  }
  // The defaults.
  const struct {
    DiscFormat format;
    std::uint32_t block;
    const char* compression;
    int level;
  } defaults[] = {{DiscFormat::Rvz, 0x20000, "zstd", 5}, {DiscFormat::Wia, 2u << 20, "lzma", 5},
                  {DiscFormat::Gcz, 0x8000, "zlib", 9}, {DiscFormat::Ciso, 2u << 20, "none", 0}};
  for (const auto& d : defaults) {
    const SettingsCheck check = CompleteSettings({d.format, 0, "", {}}, layout::kStandardDiscSize);
    EXPECT_EQ(check.settings.blockSize, d.block);
    EXPECT_EQ(check.settings.compression, d.compression);
    EXPECT_EQ(check.settings.level, d.level);
  }
}

TEST(ContainerWrite, AStopOrAnUnreadableInputEndsTheRun) {
  vt::TempDir dir;
  const auto built = vt::BuildSectorDisc(dir / "junk.gcm");
  int calls = 0;
  const Written stopped = Write(built.path, dir / "stopped.rvz", {DiscFormat::Rvz, 0x8000, "", {}}, 2,
                                [&](std::uint64_t done, std::uint64_t) {
                                  ++calls;
                                  return done < 0x100000;
                                });
  EXPECT_EQ(stopped.outcome.status, ConversionStatus::Stopped);
  EXPECT_EQ(calls, 1);  // after the first MiB

  // An RVZ whose third group is spoiled: the run fails, naming the group.
  const std::string disc = builder::ReadWholeFile(built.path);
  vt::WiaFile rvz = vt::MakeSignedWia(disc, {.rvz = true, .zstd = true, .chunkSize = 0x8000, .packJunk = false});
  rvz.bytes[rvz.groupData[2] + 8] ^= 0x55;
  vt::WriteBytes(dir / "bad.rvz", rvz.bytes);
  const Written failed = Write(dir / "bad.rvz", dir / "failed.gcz", {DiscFormat::Gcz, 0, "", {}});
  EXPECT_EQ(failed.outcome.status, ConversionStatus::ReadFailed);
  EXPECT_NE(failed.outcome.why.find("RVZ group "), std::string::npos) << failed.outcome.why;
}
