// Wiping garbage bytes ("清除 ISO 垃圾信息...").

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ModifyFixture.h"
#include "commands/ImageLock.h"
#include "commands/ModifyTexts.h"
#include "commands/WipeCommand.h"
#include "core/Layout.h"
#include "support/PlainWrites.h"
#include "support/GcisoStream.h"

namespace vesper::testing {
namespace {

using builder::Node;
using vesper::Extent;
namespace texts = commands::texts;

// Compared in full with the text the port was asked, line break included, so a change of wording
// in the command has to be made here too.
const char* const kQuestion = "你想要清除 ISO 的垃圾信息吗?\n(按 是 既可立即启动清除!!)";
const char* const kHyphens = "-------------------------------------------";

// The gaps exactly as the command's rule defines them, by a plain linear search.
struct ReferenceWipe {
  // Sum over the files of the bytes between a file's end and the next file start. Two files with
  // the same end would each add the same gap.
  std::int64_t fileGaps = 0;
  // Bytes from the TOC's end to the first file start after it, or to the image's end when no file
  // follows.
  std::int64_t tocGap = 0;
  // Half-open ranges to be zeroed; empty ones are left out. The order is that of the table with
  // the TOC gap last, not that of the offsets.
  std::vector<Extent> gaps;
};

// Precondition: each file ends inside the image. For a file that runs past it, next() falls back
// to the image size, the difference turns negative and would be subtracted from fileGaps. For this
// reason the tests with damaged tables don't use this function.
ReferenceWipe Reference(const builder::BuiltImage& b) {
  std::vector<const builder::BuiltEntry*> files;
  // Entry 0 is the root folder, which has no data of its own.
  for (std::size_t i = 1; i < b.entries.size(); ++i) {
    if (!b.entries[i].folder) files.push_back(&b.entries[i]);
  }
  const std::int64_t size = static_cast<std::int64_t>(b.imageSize);
  // Gives the lowest file offset at or after p, or the image size if there is none. The comparison
  // is >=, so a file that starts right at p gives p itself and therefore an empty gap.
  auto next = [&](std::int64_t p) {
    std::int64_t n = size;
    for (const auto* f : files) {
      if (f->offset >= p && f->offset < size && f->offset < n) n = f->offset;
    }
    return n;
  };
  ReferenceWipe r;
  for (const auto* f : files) {
    // Widened before the addition, so the sum of two 32-bit values can't wrap.
    const std::int64_t end = std::int64_t{f->offset} + f->length;
    // Example: a file at 1000 with length 64 ends at 1064; with the next file at 1200 the gap is
    // [1064, 1200), 136 bytes. A zero-length file at 1200 ends at 1200 and finds itself as the
    // next start, so it adds nothing, and the bytes after it belong to no gap unless another file
    // ends there.
    if (next(end) != end) {
      r.fileGaps += next(end) - end;
      r.gaps.push_back({end, next(end)});
    }
  }
  const std::int64_t tocEnd = std::int64_t{b.tocOffset} + b.tocSize;
  r.tocGap = next(tocEnd) - tocEnd;
  if (r.tocGap) r.gaps.push_back({tocEnd, next(tocEnd)});
  return r;
}

// The full output of a completed wipe, six lines. The two counts differ at zero: the file line
// still says 0 bytes, while the TOC line changes to the "nothing found" text. The total is the sum
// of both.
std::vector<std::string> Lines(std::int64_t fileGaps, std::int64_t tocGap) {
  return {"正在清除文件垃圾信息...",
          "完成, 清除" + std::to_string(fileGaps) + " bytes.",
          "正在清除 TOC 末端 和 数据头的垃圾信息...",
          tocGap ? "完成, 清除" + std::to_string(tocGap) + " bytes." : "没有发现垃圾信息 ;-)",
          kHyphens,
          "合计: " + std::to_string(fileGaps + tocGap) + " bytes 清除."};
}

struct WellFormedCase {
  const char* label;
  std::function<builder::ImageSpec()> desc;
};

// Common start for the layouts here. The gaps must hold something other than zeros, or a
// comparison of bytes couldn't tell a wiped gap from one that was left alone.
builder::ImageSpec Base() {
  builder::ImageSpec s;
  // A plain run of one letter instead of a real executable; NeverWritesOverUsedBytes puts the
  // sample DOL in its place.
  s.dol = std::string(2000, 'D');
  s.fillGaps = true;
  return s;
}

class WipeWellFormed : public ModifyTest, public ::testing::WithParamInterface<WellFormedCase> {};

// Through io_uring and through the plain writes where it is refused: the same bytes and lines.
TEST_P(WipeWellFormed, ZeroesExactlyTheGapsAndCountsThem) {
  for (const bool plain : {false, true}) {
    const PlainWrites forced(plain);
    // Built anew for each way of writing, so that the second pass also starts with garbage in the
    // gaps and not with the zeros of the first.
    Build(GetParam().desc());
    const ReferenceWipe ref = Reference(built);
    // Taken before the wipe and then zeroed by hand in the reference gaps. Each replacement keeps
    // its length, so the comparison also catches a changed image size and any stray write outside
    // the gaps.
    std::string expected = ImageBytes();
    for (const Extent& g : ref.gaps) {
      expected.replace(static_cast<std::size_t>(g.begin), static_cast<std::size_t>(g.Length()),
                       static_cast<std::size_t>(g.Length()), '\0');
    }
    for (int run = 0; run < 2; ++run) {  // a second run writes and reports the same
      SCOPED_TRACE(::testing::Message() << (plain ? "plain writes" : "batched writes") << ", run " << run);
      // Clears the lines, questions and progress gathered by the run before; the image and session
      // are kept, so run 1 wipes what is already zero. Its counts stay the same because they come
      // from the layout and not from the bytes found.
      port = ScriptedPort{};
      port.yesNoAnswers.push_back(true);
      const auto result = commands::WipegarbagebytesinISO1Click(port, session);
      EXPECT_TRUE(result.completed);
      EXPECT_EQ(result.total, ref.fileGaps + ref.tocGap);
      EXPECT_EQ(port.lines, Lines(ref.fileGaps, ref.tocGap));
      EXPECT_EQ(port.beeps, 0);
      // Must stop the test on a mismatch, since the next two checks index questions[0].
      ASSERT_EQ(port.questions.size(), 1u);
      EXPECT_EQ(port.questions[0].text, kQuestion);
      EXPECT_EQ(port.questions[0].kind, commands::QuestionKind::Warning);
      const std::string after = ImageBytes();
      // Compared inside EXPECT_TRUE so that a failure prints the differences rather than two whole
      // images.
      EXPECT_TRUE(after == expected) << ::testing::PrintToString(Differences(after, expected));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WipeWellFormed,
    ::testing::Values(WellFormedCase{"GapsEverywhere",
                                     [] {
                                       auto s = Base();
                                       // Mixes a zero-length file, a nested file and an empty
                                       // folder: the gap after a.bin ends at the next file start,
                                       // whichever folder that file is in, and folders end no gap.
                                       s.root = {
                                           Node::Sized("a.bin", 1000, 1), Node::Sized("empty", 0),
                                           Node::Folder("sub", {Node::Sized("b", 5000, 2), Node::Folder("none", {})}),
                                           Node::Sized("c", 4096, 3)};
                                       s.gapBetweenFiles = 100;
                                       s.tailGap = 777;
                                       return s;
                                     }},
                      WellFormedCase{
                          "AdjacentFilesAndNoGaps",
                          [] {
                            auto s = Base();
                            s.root = {Node::Sized("a", 64, 1), Node::Sized("b", 32, 2), Node::Sized("c", 96, 3)};
                            // With no gap after the TOC and an alignment of 1 nothing is padded,
                            // so each end is the next start and both counts are 0.
                            s.gapAfterToc = 0;
                            s.alignment = 1;
                            return s;
                          }},
                      WellFormedCase{"NoFiles",
                                     [] {
                                       auto s = Base();
                                       // Folders only: no file gap exists, and the TOC gap runs
                                       // from the TOC's end through the tail to the image's end.
                                       s.root = {Node::Folder("x", {Node::Folder("y", {})}), Node::Folder("z", {})};
                                       s.tailGap = 5000;
                                       return s;
                                     }},
                      WellFormedCase{"MoreGapsThanOneBatchWrites",
                                     [] {
                                       auto s = Base();
                                       // Lengths cycle from 10 to 16 bytes. With 3 bytes between
                                       // neighbours, the 1500 files leave 1499 separate small
                                       // gaps, 4497 bytes, which can't be merged into a few large
                                       // writes.
                                       for (int i = 0; i < 1500; ++i)
                                         s.root.push_back(Node::Sized("f" + std::to_string(i), 10 + i % 7, i));
                                       s.gapBetweenFiles = 3;
                                       s.alignment = 1;
                                       return s;
                                     }},
                      WellFormedCase{"ZeroLengthFilesOnly",
                                     [] {
                                       auto s = Base();
                                       // Each file ends where it starts, so neither adds a file
                                       // gap. Only the range from the TOC to the first file start
                                       // is wiped, and garbage after the last file stays.
                                       s.root = {Node::Sized("e1", 0), Node::Sized("e2", 0)};
                                       s.tailGap = 300;
                                       return s;
                                     }}),
    [](const auto& info) { return std::string(info.param.label); });

// The expected counts are worked out by hand here, without Reference(), so a mistake shared by the
// command and the reference would still show.
TEST_F(ModifyTest, WipeKnownCountsOfSmallLayouts) {
  auto s = Base();
  s.root = {Node::Sized("a", 64, 1), Node::Sized("b", 32, 2)};
  s.gapAfterToc = 0;
  s.alignment = 1;
  Build(s);
  port.yesNoAnswers.push_back(true);
  commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_EQ(port.lines, Lines(0, 0));
  EXPECT_EQ(port.lines[3], "没有发现垃圾信息 ;-)");

  // The spec keeps its zero TOC gap and alignment of 1. With the files gone, everything after the
  // TOC is one gap up to the image's end.
  s.root = {Node::Folder("x", {})};
  s.tailGap = 5000;
  Build(s);
  port = ScriptedPort{};
  port.yesNoAnswers.push_back(true);
  commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_EQ(port.lines, Lines(0, static_cast<std::int64_t>(built.imageSize) - built.tocOffset - built.tocSize));
}

TEST_F(ModifyTest, WipeAsksFirstAndNeedsAnImage) {
  // Nothing has been built yet, so the session has no image: the command gives one line and one
  // beep without putting a question.
  auto result = commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(port.lines, std::vector<std::string>{texts::kOpenAnImageFirst});
  EXPECT_EQ(port.beeps, 1);

  auto s = Base();
  s.root = {Node::Sized("a", 64, 1)};
  s.tailGap = 100;
  Build(s);
  const std::string before = ImageBytes();
  port = ScriptedPort{};
  // Answering no is a silent exit: no lines, no beep and no changed byte, unlike the missing image
  // above.
  port.yesNoAnswers.push_back(false);
  result = commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_FALSE(result.confirmed);
  EXPECT_TRUE(port.lines.empty());
  EXPECT_EQ(port.beeps, 0);
  EXPECT_TRUE(ImageBytes() == before);
}

// Asks for a stop as soon as one progress report has arrived, so the wipe is interrupted after it
// has started and not before its first write.
class StoppingPort : public ScriptedPort {
 public:
  bool CancelRequested() override { return !progress.empty(); }
};

TEST_F(ModifyTest, WipeStopsWhenAskedAndReportsAFailedWrite) {
  auto s = Base();
  s.root = {Node::Sized("a", 64, 1)};
  // Large enough that work is still left after the first progress report; a tiny gap could be
  // finished before the stop is noticed.
  s.tailGap = 3 * 1024 * 1024;
  Build(s);
  StoppingPort stopping;
  stopping.yesNoAnswers.push_back(true);
  auto result = commands::WipegarbagebytesinISO1Click(stopping, session);
  EXPECT_FALSE(result.completed);
  // Just the opening line and the error: a stopped wipe must not go on to the TOC step or print a
  // total.
  ASSERT_EQ(stopping.lines.size(), 2u);
  EXPECT_EQ(stopping.lines[0], "正在清除文件垃圾信息...");
  // rfind with position 0 is a test for a prefix. The byte count that follows is left open, as it
  // depends on how far the wipe got.
  EXPECT_EQ(stopping.lines[1].rfind("错误: 清除已取消, 已清除 ", 0), 0u) << stopping.lines[1];
  EXPECT_EQ(stopping.beeps, 1);

  // Writing through a descriptor opened only for reading fails with EBADF, which gives a write
  // error without needing a broken disk.
  Reopen(OpenMode::ReadOnly);
  port.yesNoAnswers.push_back(true);
  result = commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(port.lines, (std::vector<std::string>{"正在清除文件垃圾信息...", texts::WriteFailed(EBADF)}));
  EXPECT_NE(port.lines.back().find(std::strerror(EBADF)), std::string::npos) << "the system's reason";
}

TEST_F(ModifyTest, WipeReportsProgressInBytes) {
  auto s = Base();
  s.root = {Node::Sized("a", 64, 1)};
  // The extra 5 bytes keep the tail from being a whole number of MiB, so a last partial piece must
  // be counted too.
  s.tailGap = 3 * 1024 * 1024 + 5;
  Build(s);
  port.yesNoAnswers.push_back(true);
  const auto result = commands::WipegarbagebytesinISO1Click(port, session);
  ASSERT_FALSE(port.progress.empty());
  // The last report has to reach the total exactly, with both of its numbers equal to the count in
  // the result.
  EXPECT_EQ(port.progress.back().first, result.total);
  EXPECT_EQ(port.progress.back().second, result.total);
  EXPECT_LT(port.progress.size(), 20u) << "reports are spread, not one per block";
}

// Hostile tables: whatever the entries claim, no byte of file data, the TOC, the DOL room,
// the apploader area or the header changes, and the image keeps its size. A table that the
// check finds damaged is refused before the question; files that share their data, and a DOL
// after the TOC, are legal and wiped around.
struct HostileCase {
  const char* label;
  // Changes the table of the built image; gives what else is in use now, if anything.
  std::function<std::vector<Extent>(ModifyTest&)> damage;
  // False means the command must refuse the table; true means it must wipe around the used bytes.
  bool legal = false;
};

class WipeHostile : public ModifyTest, public ::testing::WithParamInterface<HostileCase> {};

// Rewrites one 12-byte table entry on disk: the offset is at +4 and the length at +8, both
// big-endian. The built description in memory keeps its old values, so code that needs the new
// extent must read the table again.
void SetFile(ModifyTest& t, const std::string& path, std::uint32_t offset, std::uint32_t length) {
  const auto pos = static_cast<std::uint64_t>(t.EntryPosition(t.built.IndexOf(path)));
  builder::PatchBe32(t.built.path, pos + 4, offset);
  builder::PatchBe32(t.built.path, pos + 8, length);
}

// What is in use by the image as it now stands: the header and apploader area, the DOL room,
// the TOC as built, and every extent that the (damaged) table gives a file.
std::vector<Extent> UsedBytes(const ModifyTest& t) {
  const auto& b = t.built;
  // The TOC's range comes from the built description, so it stays protected in full even when a
  // case patches a smaller size into the header.
  std::vector<Extent> used = {{0, layout::kApploaderOffset + layout::kApploaderSize},
                              {b.dolOffset, b.tocOffset},
                              {b.tocOffset, std::int64_t{b.tocOffset} + b.tocSize}};
  // Read from disk rather than from the built entries, because the damage is only there.
  const std::string table = builder::ReadBytes(b.path, b.tocOffset, 12 * b.entries.size());
  for (std::size_t i = 1; i < b.entries.size(); ++i) {
    const auto* e = reinterpret_cast<const unsigned char*>(table.data()) + 12 * i;
    // A folder's two numbers are entry indexes, not a place in the image, so they must not be
    // taken for an extent.
    if (e[0] == 1) continue;
    // Read as signed 32-bit, so a value from 0x80000000 up becomes negative; the comparing loop
    // clamps such a begin to 0.
    const std::int64_t offset = static_cast<std::int32_t>(ReadBe32(e + 4));
    used.push_back({offset, offset + static_cast<std::int32_t>(ReadBe32(e + 8))});
  }
  return used;
}

TEST_P(WipeHostile, NeverWritesOverUsedBytes) {
  auto s = Base();
  s.root = {Node::Sized("a", 1000, 1), Node::Sized("b", 3000, 2), Node::Sized("c", 500, 3),
            Node::Folder("d", {Node::Sized("e", 2000, 4)})};
  s.gapBetweenFiles = 200;
  s.tailGap = 20000;
  // DolAfterTheToc takes the DOL's length from this same sample, so the image must be built with
  // it.
  s.dol = builder::SampleImageSpec().dol;
  Build(s);
  // The order matters: damage first, then UsedBytes(), which reads the damaged table, then the
  // snapshot. A snapshot taken earlier would show the patch itself as a change.
  const std::vector<Extent> extra = GetParam().damage(*this);
  std::vector<Extent> used = UsedBytes(*this);
  used.insert(used.end(), extra.begin(), extra.end());
  const std::string before = ImageBytes();

  port.yesNoAnswers.push_back(true);
  const auto result = commands::WipegarbagebytesinISO1Click(port, session);

  // A refusal comes before the question, so the queued answer stays unused, and the one line names
  // the damage.
  if (!GetParam().legal) {
    EXPECT_FALSE(result.confirmed);
    EXPECT_TRUE(port.questions.empty());
    ASSERT_EQ(port.lines.size(), 1u);
    EXPECT_EQ(port.lines[0].rfind("错误: 这个 GC-Iso 已损坏 (", 0), 0u) << port.lines[0];
    EXPECT_TRUE(ImageBytes() == before);
    return;
  }
  EXPECT_TRUE(result.completed);
  ASSERT_EQ(port.lines.size(), 6u);
  EXPECT_EQ(port.lines.back(), "合计: " + std::to_string(result.total) + " bytes 清除.");
  const std::string after = ImageBytes();
  ASSERT_EQ(after.size(), before.size());
  for (const Extent& u : used) {
    // Clamped to the image on both sides, since a table may claim bytes outside it and those can't
    // be compared.
    const auto end = std::min<std::int64_t>(u.end, static_cast<std::int64_t>(after.size()));
    for (std::int64_t i = std::max<std::int64_t>(u.begin, 0); i < end; ++i) {
      ASSERT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)])
          << "used byte " << i << " of [" << u.begin << ", " << u.end << ") changed";
    }
  }
  // Without this, a command that wiped nothing at all would pass the loop above.
  EXPECT_GT(result.total, 0) << "the free gaps are still wiped";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, WipeHostile,
    ::testing::Values(HostileCase{"FileInsideTheDolRoom",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    SetFile(t, "a", t.built.dolOffset + 16, 32);
                                    return {};
                                  }},
                      HostileCase{"FileInTheHeader",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    // Claims [100, 150), inside the header.
                                    SetFile(t, "a", 100, 50);
                                    return {};
                                  }},
                      HostileCase{"FileEndingInsideAnother",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    const auto& a = t.Entry("a");
                                    // The length is chosen so that a ends 10 bytes into b.
                                    SetFile(t, "a", a.offset, t.Entry("b").offset + 10 - a.offset);
                                    return {};
                                  }},
                      HostileCase{"FileStartingInsideAnotherAndEndingAfterIt",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    const auto& b = t.Entry("b");
                                    // Starts 100 bytes into b and is 50 longer than b, so it ends
                                    // 150 bytes after b's end: with b at 0 and 3000 long, c would
                                    // be [100, 3150).
                                    SetFile(t, "c", b.offset + 100, b.length + 50);
                                    return {};
                                  }},
                      HostileCase{"FilePastTheEndOfTheImage",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    // Starts 10 bytes before the image's end, so 4990 of its 5000
                                    // bytes lie outside.
                                    SetFile(t, "c", static_cast<std::uint32_t>(t.built.imageSize) - 10, 5000);
                                    return {};
                                  }},
                      HostileCase{"TocSizeSmallerThanTheTable",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    // 12 bytes have room for the root entry alone, while the table
                                    // has six entries, 72 bytes.
                                    builder::PatchBe32(t.built.path, layout::kTocSizeField, 12);
                                    return {};
                                  }},
                      HostileCase{"ManyFilesSharingOneEnd",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    // All four files now have a's extent. The former places of b,
                                    // c and d/e are no longer in use, and UsedBytes() agrees
                                    // because it reads the patched table.
                                    for (const char* p : {"b", "c", "d/e"})
                                      SetFile(t, p, t.Entry("a").offset, t.Entry("a").length);
                                    return {};
                                  },
                                  true},
                      HostileCase{"DolAfterTheToc",
                                  [](ModifyTest& t) -> std::vector<Extent> {
                                    // The DOL moved into the free space after the last file.
                                    const std::string dol = builder::ReadBytes(t.built.path, t.built.dolOffset,
                                                                               t.built.tocOffset - t.built.dolOffset);
                                    // The tail is 20000 bytes, so 12000 before the end lies in
                                    // free space behind the last file.
                                    const std::uint32_t at = static_cast<std::uint32_t>(t.built.imageSize) - 12000;
                                    const std::size_t used = builder::SampleImageSpec().dol.size();
                                    // Copies just the DOL's own length, without any padding that
                                    // follows it up to the TOC.
                                    builder::PatchBytes(t.built.path, at, dol.substr(0, used));
                                    builder::PatchBe32(t.built.path, layout::kDolOffsetField, at);
                                    // The new place is in no table entry, so it has to be reported
                                    // here. The old DOL room stays in UsedBytes() and must not
                                    // change either.
                                    return {{at, at + static_cast<std::int64_t>(used)}};
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.label); });

// Holes of a sparse image read as zeros already: the wipe leaves them holes, taking no disk
// space, and counts them as before.
TEST_F(ModifyTest, WipeLeavesTheHolesOfASparseImage) {
  auto s = Base();
  s.root = {Node::Sized("a", 64, 1)};
  s.tailGap = 100;  // garbage after a: written over
  Build(s);
  // 64 MiB, far above the 1 MiB of growth allowed at the end, so a written hole can't be mistaken
  // for ordinary file system overhead.
  constexpr std::int64_t kHole = std::int64_t{64} << 20;
  // Growing the file this way adds length without writing data; file systems with sparse files
  // give it no blocks.
  std::filesystem::resize_file(built.path, built.imageSize + kHole);
  const auto blocks = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(built.path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    return std::int64_t{st.st_blocks} * 512;
  };
  const std::int64_t before = blocks();
  // More than 32 MiB in use already means the hole was given real space, and the check on growth
  // would prove nothing.
  if (before > kHole / 2) GTEST_SKIP() << "this file system keeps no holes";
  // Reference() takes the image's end from here, so the growth must be entered by hand for the
  // hole to be part of the expected count.
  built.imageSize += kHole;
  const ReferenceWipe expected = Reference(built);

  port.yesNoAnswers.push_back(true);
  const auto result = commands::WipegarbagebytesinISO1Click(port, session);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(port.lines, Lines(expected.fileGaps, expected.tocGap));
  EXPECT_LT(blocks(), before + (1 << 20)) << "the hole was written";
  const auto& a = Entry("a");
  // Shows that skipping holes doesn't skip the real garbage in front of them.
  EXPECT_EQ(builder::ReadBytes(built.path, a.offset + a.length, 100), std::string(100, '\0'));
}

// The wipe's batched writes hand the image to a ring that the kernel tears down after the
// command: closing the image still gives its lock back at once, for the next command.
TEST_F(ModifyTest, AfterAWipeClosingTheImageGivesItsLockBackAtOnce) {
  auto s = Base();
  s.root = {Node::Sized("a", 64, 1)};
  s.tailGap = 5000;
  // A lock given back late depends on timing, so a single run could pass by luck. Each run builds
  // again because the image was closed at the end of the one before.
  for (int run = 0; run < 10; ++run) {
    Build(s);
    ASSERT_EQ(commands::LockImage(*session.Iso, commands::LockKind::Exclusive, {}, {}), commands::LockOutcome::Held);
    port.yesNoAnswers.push_back(true);
    ASSERT_TRUE(commands::WipegarbagebytesinISO1Click(port, session).completed);
    session.Iso->Close();
    // flock locks belong to the open file description, so this separate open conflicts with a lock
    // still held through the first one, even within one process. LOCK_NB makes that an immediate
    // failure instead of a wait.
    const int other = ::open(built.path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "run " << run;
    ::close(other);
  }
}

// The gap of a file that runs past the image's end is negative: neither written nor counted.
TEST_F(ModifyTest, WipeSkipsNegativeGaps) {
  auto s = Base();
  s.root = {Node::Sized("a", 1000, 1), Node::Sized("z", 100, 2)};
  s.tailGap = 0;
  Build(s);
  const auto& z = Entry("z");
  SetFile(*this, "z", z.offset, z.length + 5000);  // now ends 5000 bytes past the image
  // Planned directly, because the whole command refuses a table with a file past the image's end
  // before it would wipe anything.
  const auto plan = commands::PlanWipe(*session.Iso);
  const auto& a = Entry("a");
  // Only the gap between a and z counts. The one after z would be the image size minus an end
  // beyond it, and adding that would lower the sum.
  EXPECT_EQ(plan.fileGapBytes, std::int64_t{z.offset} - (a.offset + a.length));
  EXPECT_EQ(plan.tocGapBytes, std::int64_t{a.offset} - (built.tocOffset + built.tocSize));
}

// A reader's cursor in the image stream survives the wipe, and what it reads next is what the
// wipe wrote, not bytes buffered before it.
TEST_F(ModifyTest, WipeKeepsTheStreamPositionAndNoStaleBuffer) {
  auto s = Base();
  s.root = {Node::Sized("a", 100, 1)};
  s.tailGap = 10000;
  Build(s);
  const auto& a = Entry("a");
  std::FILE* f = StreamOf(*session.Iso);
  // Four bytes before a's end: the first read takes two of them, and the read after the wipe takes
  // the other two and then goes on into the gap.
  const std::int64_t cursor = std::int64_t{a.offset} + a.length - 4;
  ASSERT_EQ(fseeko(f, cursor, SEEK_SET), 0);
  char head[2];
  ASSERT_EQ(std::fread(head, 1, 2, f), 2u);  // fills the stream's buffer past the file's end

  port.yesNoAnswers.push_back(true);
  commands::WipegarbagebytesinISO1Click(port, session);

  // The wipe has to leave the position just after the two bytes read, wherever it moved in
  // between.
  EXPECT_EQ(ftello(f), cursor + 2);
  char next[12];
  ASSERT_EQ(std::fread(next, 1, sizeof next, f), sizeof next);
  // Read through the path and not through the stream, so the stream's buffer can't influence the
  // value it is compared with.
  const std::string before = builder::ReadBytes(built.path, static_cast<std::uint64_t>(cursor) + 2, 2);
  EXPECT_EQ(std::string(next, 2), before) << "the file's own bytes";
  // The gap held garbage when the first read filled the buffer, so zeros here mean that the stream
  // went back to the file.
  EXPECT_EQ(std::string(next + 2, 10), std::string(10, '\0')) << "the wiped gap";
}

}  // namespace
}  // namespace vesper::testing
