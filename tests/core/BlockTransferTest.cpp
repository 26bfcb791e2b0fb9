/*
 * Checks the copies between an image and other files, and the zeroing of a range, on real files in
 * a temporary directory. A Scene supplies an image of known bytes; a test runs one transfer,
 * closes the streams so that buffered bytes reach the disk, and compares the files read back by
 * path. The results tell short reads, failed writes and refused ranges apart. The last test drives
 * the kernel copies directly, under a stream of signals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <memory>

#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/BlockTransfer.h"
#include "core/FileHandle.h"
#include "core/KernelCopy.h"

using namespace vesper;
namespace vt = vesper::testing;

namespace {

using File = UniqueFile;

File Open(const std::filesystem::path& p, const char* mode) { return File(std::fopen(p.c_str(), mode)); }

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  File f = Open(p, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
}

// 7 is odd, so the bytes take all 256 values before they repeat: 3, 10, 17 and so on. Data copied
// from the wrong offset shows unless it is off by a multiple of 256.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// image comes after dir, so it is closed before dir is destroyed. It is opened in the constructor
// because the file has to be written first.
struct Scene {
  vt::TempDir dir;
  std::filesystem::path imagePath = dir / "image.bin";
  std::string bytes = Pattern(200000);
  File image;
  Scene() {
    WriteFile(imagePath, bytes);
    image = Open(imagePath, "rb+");
  }
};

}  // namespace

TEST(BlockTransfer, CopyOutMovesExactlyTheRangeAndKeepsThePosition) {
  for (std::int32_t length : {0, 1, 4096, 4097, 9280, 111844}) {
    Scene s;
    std::fseek(s.image.get(), 12, SEEK_SET);
    const auto outPath = s.dir / "out.bin";
    File out = Open(outPath, "wb+");
    // These 32 bytes may still sit in the stream's buffer when the copy starts. Flushed only at
    // out.reset(), they would overwrite the start of the copied data.
    std::fputs("stale contents that stand before", out.get());  // the copy starts at byte 0 anyway
    const auto r = CopyOut(s.image.get(), out.get(), 1000, length);
    EXPECT_TRUE(r.Ok()) << length;
    EXPECT_EQ(std::ftell(s.image.get()), 12) << length;
    out.reset();
    const std::string got = builder::ReadWholeFile(outPath);
    const std::string want = s.bytes.substr(1000, static_cast<std::size_t>(length));
    // The stale text was longer than the shortest copies: the file keeps its tail then.
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(length)), want) << length;
  }
}

TEST(BlockTransfer, ReaderContinuesAfterACopy) {
  Scene s;
  char first[12], second[12];
  std::fseek(s.image.get(), 24, SEEK_SET);
  ASSERT_EQ(std::fread(first, 1, 12, s.image.get()), 12u);
  File out = Open(s.dir / "x", "wb+");
  CopyOut(s.image.get(), out.get(), 5000, 9000);
  ZeroFill(s.image.get(), 100000, 10);
  // The first read ended at 36 but filled the stream's buffer further, so the descriptor's own
  // position is ahead. Both transfers must leave the stream where its reader believes it is.
  ASSERT_EQ(std::fread(second, 1, 12, s.image.get()), 12u);
  EXPECT_EQ(std::string(second, 12), s.bytes.substr(36, 12));
}

TEST(BlockTransfer, ZeroFillTouchesOnlyItsRange) {
  Scene s;
  EXPECT_TRUE(ZeroFill(s.image.get(), 3000, 10000).Ok());
  EXPECT_TRUE(ZeroFill(s.image.get(), 50, 0).Ok());
  s.image.reset();
  const std::string got = builder::ReadWholeFile(s.imagePath);
  EXPECT_EQ(got.substr(0, 3000), s.bytes.substr(0, 3000));
  EXPECT_EQ(got.substr(3000, 10000), std::string(10000, '\0'));
  EXPECT_EQ(got.substr(13000), s.bytes.substr(13000));
}

TEST(BlockTransfer, CopyInWritesTheSourceFromItsStart) {
  Scene s;
  const auto srcPath = s.dir / "src.bin";
  WriteFile(srcPath, std::string(5000, 'R'));
  File src = Open(srcPath, "rb");
  // Were the source read from here, only 1000 of the 5000 bytes would be left.
  std::fseek(src.get(), 4000, SEEK_SET);
  EXPECT_TRUE(CopyIn(src.get(), s.image.get(), 700, 5000).Ok());
  s.image.reset();
  const std::string got = builder::ReadWholeFile(s.imagePath);
  EXPECT_EQ(got.substr(700, 5000), std::string(5000, 'R'));
  EXPECT_EQ(got.substr(5700, 10), s.bytes.substr(5700, 10));
}

TEST(BlockTransfer, ShortReadsGiveZerosAndAreReported) {
  Scene s;
  File out = Open(s.dir / "tail.bin", "wb+");
  const auto r = CopyOut(s.image.get(), out.get(), 199000, 5000);  // 1000 bytes exist
  EXPECT_TRUE(r.readShort);
  EXPECT_FALSE(r.Ok());
  out.reset();
  const std::string got = builder::ReadWholeFile(s.dir / "tail.bin");
  // The output keeps the full length asked for, with zeros for the 4000 bytes past the image's
  // end.
  ASSERT_EQ(got.size(), 5000u);
  EXPECT_EQ(got.substr(0, 1000), s.bytes.substr(199000));
  EXPECT_EQ(got.substr(1000), std::string(4000, '\0'));
}

TEST(BlockTransfer, NegativeRangesAreRefusedAndFailedWritesReported) {
  Scene s;
  File out = Open(s.dir / "neg.bin", "wb+");
  EXPECT_TRUE(CopyOut(s.image.get(), out.get(), 0, -5).refused);
  EXPECT_TRUE(CopyOut(s.image.get(), out.get(), -1, 5).refused);
  // INT32_MIN has no positive counterpart in 32 bits, so this length tests the sign check at its
  // extreme.
  EXPECT_TRUE(ZeroFill(s.image.get(), 0, INT32_MIN).refused);
  out.reset();
  EXPECT_EQ(std::filesystem::file_size(s.dir / "neg.bin"), 0u);
  s.image.reset();
  EXPECT_EQ(builder::ReadWholeFile(s.imagePath), s.bytes);

  // Every write to this device fails with ENOSPC.
  File full = Open("/dev/full", "wb+");
  if (!full) GTEST_SKIP() << "no /dev/full";
  File image = Open(s.imagePath, "rb");
  EXPECT_TRUE(CopyOut(image.get(), full.get(), 0, 100000).writeFailed);
}

// copy_file_range gives up with EINTR when a signal arrives whose handler was installed without
// SA_RESTART (libFuzzer's timer is one): the copy goes on, in both directions, instead of
// reporting a failed write.
TEST(KernelCopy, SignalsDuringTheCopyDoNotFailIt) {
  vt::TempDir dir;
  const std::string bytes = Pattern(std::size_t{8} << 20);
  WriteFile(dir.path() / "host", bytes);
  struct sigaction quiet {}, old {};
  // sa_flags stays zero, so SA_RESTART is off. The handler does nothing but must exist, because an
  // ignored signal would interrupt no call.
  quiet.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  // The first signal comes after 50 microseconds and then one every 50; the all-zero value stops
  // the timer.
  const itimerval often{{0, 50}, {0, 50}}, off{};
  setitimer(ITIMER_REAL, &often, nullptr);
  // Counted instead of asserted, since an early return would leave the timer running.
  int failed = 0;
  for (int i = 0; i < 10; ++i) {
    File host = Open(dir.path() / "host", "rb");
    File image = Open(dir.path() / "image", "wb+");
    File back = Open(dir.path() / "back", "wb");
    if (!CopyIntoImage(host.get(), image.get(), 4096, static_cast<std::int64_t>(bytes.size()))) ++failed;
    if (!CopyOutOfImage(image.get(), back.get(), 4096, static_cast<std::int32_t>(bytes.size()))) ++failed;
  }
  // The timer stops before the old handler returns, because SIGALRM ends the process by default.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(builder::ReadWholeFile(dir.path() / "back") == bytes);
}
