// The image's I/O seam: positioned reads and writes that never move the C stream's position
// and stay coherent with what the stream buffers, in both directions.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/DiscStructures.h"
#include "core/FileHandle.h"
#include "core/ImageIo.h"

using namespace vesper;
namespace vt = vesper::testing;

namespace {

struct Scene {
  vt::TempDir dir;
  std::filesystem::path path = dir / "image.bin";
  UniqueFile file;
  explicit Scene(const char* mode = "rb+") {
    UniqueFile w(std::fopen(path.c_str(), "wb"));
    const std::string bytes(10000, 'a');
    std::fwrite(bytes.data(), 1, bytes.size(), w.get());
    w.reset();
    file.reset(std::fopen(path.c_str(), mode));
  }
};

}  // namespace

TEST(ImageIo, WritesReachTheStreamsReadAheadAndKeepItsPosition) {
  Scene s;
  ASSERT_EQ(std::fgetc(s.file.get()), 'a');  // the stream now holds a block read ahead
  const ImageIo io(s.file.get());
  const IoResult w = io.WriteAt(100, "XYZ", 3);
  EXPECT_EQ(w.bytes, 3u);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(std::ftell(s.file.get()), 1);
  ASSERT_EQ(std::fseek(s.file.get(), 99, SEEK_SET), 0);
  char got[5] = {};
  ASSERT_EQ(std::fread(got, 1, 5, s.file.get()), 5u);
  EXPECT_EQ(std::string(got, 5), "aXYZa");
}

TEST(ImageIo, ReadsSeeWhatTheStreamHasNotWrittenOutYet) {
  Scene s;
  ASSERT_EQ(std::fseek(s.file.get(), 5000, SEEK_SET), 0);
  std::fputs("pending", s.file.get());  // still in the stream's buffer
  const ImageIo io(s.file.get());
  char got[7] = {};
  const IoResult r = io.ReadAt(5000, got, sizeof got);
  EXPECT_EQ(r.bytes, 7u);
  EXPECT_EQ(std::string(got, 7), "pending");
  EXPECT_EQ(std::ftell(s.file.get()), 5007);
}

TEST(ImageIo, ShortReadsAtTheEndAndRefusedWritesAreTold) {
  Scene s("rb");
  const ImageIo io(s.file.get());
  char buffer[100];
  const IoResult end = io.ReadAt(9950, buffer, sizeof buffer);
  EXPECT_EQ(end.bytes, 50u);
  EXPECT_FALSE(end.failed);
  EXPECT_EQ(io.ReadAt(20000, buffer, sizeof buffer).bytes, 0u);
  EXPECT_TRUE(io.ReadAt(-1, buffer, 1).failed);
  const IoResult w = io.WriteAt(0, "x", 1);  // the stream is read-only
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(w.bytes, 0u);
  s.file.reset();
  EXPECT_EQ(builder::ReadWholeFile(s.path), std::string(10000, 'a'));
}

// The fuzz targets' seam: bytes held in memory stand for one file, and only while they are set.
TEST(ImageIo, AnImageInMemoryIsReadInPlaceOfItsFileAndRefusesWrites) {
  Scene s;
  Scene other;
  const ImageIo io(s.file.get());
  const ImageIo otherIo(other.file.get());
  const std::string bytes = "in memory";
  const MemoryImageBytes memory{io.Descriptor(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  SetMemoryImage(&memory);
  char got[20] = {};
  const IoResult r = io.ReadAt(3, got, sizeof got);
  EXPECT_EQ(std::string(got, r.bytes), "memory");  // short at the end of the bytes
  EXPECT_EQ(io.ReadAt(9, got, 1).bytes, 0u);
  EXPECT_TRUE(io.ReadAt(-1, got, 1).failed);
  EXPECT_EQ(io.Size(), 9);
  EXPECT_TRUE(io.WriteAt(0, "x", 1).failed);
  EXPECT_EQ(otherIo.Size(), 10000);  // any other file reads as ever
  EXPECT_EQ(otherIo.ReadAt(0, got, 1).bytes, 1u);
  SetMemoryImage(nullptr);
  EXPECT_EQ(io.Size(), 10000);
  EXPECT_EQ(io.ReadAt(3, got, 3).bytes, 3u);
  EXPECT_EQ(std::string(got, 3), "aaa");
  s.file.reset();
  EXPECT_EQ(builder::ReadWholeFile(s.path), std::string(10000, 'a'));
}

TEST(DiscStructures, DolEndIsTheFurthestSectionWithASize) {
  ondisc::DolHeader dol{};
  EXPECT_EQ(dol.End(), 0x100);  // no sections: the header itself
  dol.sectionOffsets[0].Set(0x100);
  dol.sectionSizes[0].Set(0x2000);
  dol.sectionOffsets[17].Set(0x8000);  // a data section without a size counts for nothing
  dol.sectionOffsets[9].Set(0x3000);
  dol.sectionSizes[9].Set(0x10);
  EXPECT_EQ(dol.End(), 0x3010);
  dol.sectionOffsets[3].Set(0xFFFFFFF0u);  // no wrap past 4 GiB
  dol.sectionSizes[3].Set(0x20);
  EXPECT_EQ(dol.End(), std::int64_t{0xFFFFFFF0u} + 0x20);
}

TEST(DiscStructures, TocEntryReadsTypeNameOffsetAndWordsBigEndian) {
  const unsigned char raw[12] = {0x01, 0x12, 0x34, 0x56, 0x80, 0, 0, 0x02, 0, 0, 0x01, 0x00};
  const auto e = ondisc::From<ondisc::TocEntryBytes>(raw);
  EXPECT_EQ(e.Type(), 1);
  EXPECT_EQ(e.NameOffset(), 0x123456u);
  EXPECT_EQ(e.word2.Get(), 0x80000002u);
  EXPECT_EQ(e.word2.GetSigned(), static_cast<std::int32_t>(0x80000002u));
  EXPECT_EQ(e.word3.Get(), 0x100u);
}
