// The image builder is the source of every fixture, so its output is checked here byte by byte
// with raw reads against the disc layout rather than through the readers in core/.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/Toc.h"

namespace vesper::builder {
namespace {

namespace fs = std::filesystem;

// Reads through unsigned char because a plain char of 0x80 or more would sign-extend and set the
// upper bits of the word. There is no bounds check: at + 3 has to lie inside s.
std::uint32_t Be32(const std::string& s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Integer division does the rounding, so a may be any non-zero value and need not be a power of
// two. For a = 32, v = 33 gives 64 / 32 * 32 = 64, and v = 64 gives 95 / 32 * 32 = 64, so an
// aligned value stays put.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// Serves two kinds of check: a result of 0 proves that a range is blank, and a result near the
// range's length shows that generated data or filler really was written there.
std::size_t NonZero(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c != '\0';
  return n;
}

// Gives each test a folder of its own, made before the test body and deleted with its contents
// afterwards, so the tests can reuse short image names without meeting each other's files.
class ImageBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter outlives the fixture object, which gtest creates anew for each test, and so
    // numbers the tests of one process. The process id in the name keeps apart test runs that go
    // on at the same time.
    static std::atomic<int> counter{0};
    dir_ = fs::path(::testing::TempDir()) /
           ("vesper-builder-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Joins the names and creates nothing, so it can also name a file that must not exist.
  fs::path Path(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
};

// A tree that exercises the depth-first order: nesting, an empty folder, a zero-length file
// between two files and a file after a folder.
std::vector<Node> SmallTree() {
  // In depth-first order the entries are 0 root, 1 a.txt, 2 sub, 3 b.bin, 4 deeper, 5 c.txt, 6
  // emptydir, 7 z.dat. Sized takes a length and then the seed of its generated contents; the tests
  // below rely on the seeds 5 and 6.
  return {
      Node::File("a.txt", "hello"),
      Node::Folder("sub", {Node::Sized("b.bin", 1000, 5),
                           Node::Folder("deeper", {Node::File("c.txt", "")}),
                           Node::Folder("emptydir", {})}),
      Node::Sized("z.dat", 33, 6),
  };
}

// Compares whole regions with an expected string that starts as zeros, so a stray byte between the
// known fields fails the test as surely as a wrong field does.
TEST_F(ImageBuilderTest, SystemAreaHoldsHeaderApploaderAndDol) {
  struct Case {
    std::size_t dolSize;
    std::uint32_t dolRoom;
    std::uint32_t expectedRoom;
  };
  // A dolRoom of 0 leaves the choice to the builder, which rounds the DOL up to 256 bytes: 300
  // becomes 512 and 256 stays 256. A room that is given, here 0x1000, is taken as it is.
  for (const Case c : {Case{300, 0, 512}, Case{256, 0, 256}, Case{300, 0x1000, 0x1000}}) {
    SCOPED_TRACE("dol " + std::to_string(c.dolSize) + " room " + std::to_string(c.dolRoom));
    ImageSpec desc;
    desc.gameCode = "GXYP";
    desc.makerCode = "AB";
    desc.gameName = "Header Test";
    desc.date = "2024/01/02";
    desc.apploader = std::string("APPL\x01\x02", 6);
    // i % 97 is at most 96, so the bytes run from 0x80 to 0xE0 and none is zero. That sets the DOL
    // apart from the zero padding after it, and the period of 97 makes a shifted block show.
    for (std::size_t i = 0; i < c.dolSize; ++i) desc.dol.push_back(static_cast<char>(0x80 | (i % 97)));
    desc.dolRoom = c.dolRoom;
    // The apploader area ends at 0x2440 + 111844 = 0x1D924, so this offset leaves a stretch before
    // the DOL that has to stay zero.
    desc.dolOffset = 0x20000;
    desc.root = SmallTree();
    desc.fillGaps = true;  // filler must stay out of everything before the TOC
    const BuiltImage built = BuildImage(desc, Path("h.gcm"));
    const std::string image = ReadWholeFile(Path("h.gcm"));

    std::string header(0x2440, '\0');
    header.replace(0, 6, "GXYPAB");
    header.replace(0x1C, 4, std::string("\xC2\x33\x9F\x3D", 4));
    header.replace(0x20, 11, "Header Test");
    // The explicit length of 4 is needed because the literal begins with a NUL; built from the
    // bare pointer, the string would be empty.
    header.replace(0x420, 4, std::string("\x00\x02\x00\x00", 4));
    header.replace(0x458, 4, std::string("\x00\x00\x00\x02", 4));  // bi2's region code: Europe, as the P says
    // The TOC starts right where the DOL's room ends, not where the DOL's own bytes end: at
    // 0x20200 for the 300-byte DOL in 512 bytes of room.
    ASSERT_EQ(built.tocOffset, 0x20000 + c.expectedRoom);
    EXPECT_EQ(Be32(image, 0x424), built.tocOffset);
    EXPECT_EQ(Be32(image, 0x428), built.tocSize);
    EXPECT_EQ(Be32(image, 0x42C), built.tocSize);  // the most the TOC may take: on one layer, its size
    // The three TOC words were checked just above. Copying them from the image lets the comparison
    // cover the rest of the header without working them out again.
    header.replace(0x424, 12, image.substr(0x424, 12));
    EXPECT_EQ(image.substr(0, 0x2440), header);

    std::string apploader(111844, '\0');
    // The date takes 10 bytes and a NUL, and the apploader's 6 bytes follow, which makes 17. The
    // explicit length carries the string past the NUL in the middle.
    apploader.replace(0, 17, std::string("2024/01/02\0APPL\x01\x02", 17));
    EXPECT_EQ(image.substr(0x2440, 111844), apploader);
    EXPECT_EQ(NonZero(image.substr(0x2440 + 111844, 0x20000 - (0x2440 + 111844))), 0u);

    EXPECT_EQ(built.dolOffset, 0x20000u);
    EXPECT_EQ(built.dolRoom, c.expectedRoom);
    EXPECT_EQ(image.substr(0x20000, c.dolSize), desc.dol);
    EXPECT_EQ(NonZero(image.substr(0x20000 + c.dolSize, c.expectedRoom - c.dolSize)), 0u);
  }
}

// Works out the table and the file offsets by hand, then compares them with the raw image and with
// the BuiltImage that BuildImage returns, so the two cannot drift apart unnoticed.
TEST_F(ImageBuilderTest, TocIsDepthFirstAndFilesArePlacedInEntryOrder) {
  ImageSpec desc;
  desc.root = SmallTree();
  desc.alignment = 32;
  desc.gapAfterToc = 64;
  desc.gapBetweenFiles = 10;
  desc.tailGap = 7;
  const BuiltImage built = BuildImage(desc, Path("toc.gcm"));
  const std::string image = ReadWholeFile(Path("toc.gcm"));

  struct Expected {
    std::string name, path;
    bool folder;
    std::uint32_t parent, next;  // folders
  };
  // A folder's next is the index just past its whole subtree. Folder sub at 2 holds entries 3 to
  // 6, so its next is 7; emptydir at 6 holds nothing, so its next is 7 as well. The root's next is
  // the number of entries, 8.
  const std::vector<Expected> want{
      {"", "", true, 0, 8},
      {"a.txt", "a.txt", false, 0, 0},
      {"sub", "sub", true, 0, 7},
      {"b.bin", "sub/b.bin", false, 2, 0},
      {"deeper", "sub/deeper", true, 2, 6},
      {"c.txt", "sub/deeper/c.txt", false, 4, 0},
      {"emptydir", "sub/emptydir", true, 2, 7},
      {"z.dat", "z.dat", false, 0, 0},
  };
  // The names follow entry order, each with its NUL: 6 + 4 + 6 + 7 + 6 + 9 + 6 = 44 bytes. The
  // root adds no name. Without the explicit length the string would stop after a.txt.
  const std::string strings = std::string("a.txt\0sub\0b.bin\0deeper\0c.txt\0emptydir\0z.dat\0", 44);

  const std::uint32_t toc = Be32(image, 0x424);
  ASSERT_EQ(Be32(image, 0x428), want.size() * 12 + strings.size());
  ASSERT_EQ(built.entries.size(), want.size());
  EXPECT_EQ(image.substr(toc + want.size() * 12, strings.size()), strings);

  // Files in entry order: alignment, the gap after the TOC and between files; the empty file
  // sits where the next file goes and takes no room.
  const std::uint64_t tocEnd = toc + want.size() * 12 + strings.size();
  // The gap is added first and the sum is then aligned, so alignment can widen a gap but not
  // narrow it. From an aligned aOff, 5 + 10 bytes round up to 32; from bOff, 1000 + 10 round up to
  // 1024.
  const std::uint64_t aOff = AlignUp(tocEnd + 64, 32);
  const std::uint64_t bOff = AlignUp(aOff + 5 + 10, 32);
  const std::uint64_t cOff = AlignUp(bOff + 1000 + 10, 32);
  // The zeros at folder positions are placeholders that are never compared, since a folder's words
  // hold its parent and next instead. Entries 5 and 7 share cOff because c.txt is empty.
  const std::uint64_t fileOffset[] = {0, aOff, 0, bOff, 0, cOff, 0, cOff};
  const std::uint32_t fileLength[] = {0, 5, 0, 1000, 0, 0, 0, 33};

  const std::size_t stringTable = toc + want.size() * 12;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::size_t at = toc + 12 * i;
    const std::uint32_t w0 = Be32(image, at);
    // The first word packs two values: the top byte tells a folder (1) from a file (0), and the
    // low 24 bits are the name's offset within the string table.
    const std::uint32_t nameOffset = w0 & 0xFFFFFF;
    EXPECT_EQ(w0 >> 24, want[i].folder ? 1u : 0u);
    if (i > 0) {
      // Building the string from c_str() stops at the first NUL, so this also shows that the name
      // is terminated where it should be.
      EXPECT_EQ(std::string(image.c_str() + stringTable + nameOffset), want[i].name);
    }
    EXPECT_EQ(Be32(image, at + 4), want[i].folder ? want[i].parent : fileOffset[i]);
    EXPECT_EQ(Be32(image, at + 8), want[i].folder ? want[i].next : fileLength[i]);

    const BuiltEntry& e = built.entries[i];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.path, want[i].path);
    EXPECT_EQ(e.folder, want[i].folder);
    EXPECT_EQ(e.nameOffset, i == 0 ? 0u : nameOffset);
    EXPECT_EQ(e.parent, want[i].parent);
    if (e.folder) {
      EXPECT_EQ(e.next, want[i].next);
    } else {
      EXPECT_EQ(e.offset, fileOffset[i]);
      EXPECT_EQ(e.length, fileLength[i]);
    }
    // IndexOf has to be the inverse of the path list; the empty path finds the root at 0.
    EXPECT_EQ(built.IndexOf(want[i].path), i);
  }
  EXPECT_THROW(built.IndexOf("sub/missing"), std::out_of_range);

  // The image ends exactly 7 bytes after the last file, so the end is not rounded up to the
  // alignment.
  EXPECT_EQ(built.imageSize, cOff + 33 + 7);
  EXPECT_EQ(image.size(), built.imageSize);
  EXPECT_EQ(image.substr(aOff, 5), "hello");
  for (std::uint64_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(image[bOff + i]), GeneratedByte(5, i)) << "byte " << i;
  }
  for (std::uint64_t i = 0; i < 33; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(image[cOff + i]), GeneratedByte(6, i)) << "byte " << i;
  }
  // The loops above prove only that the image agrees with GeneratedByte. This makes sure that the
  // generated data is not mostly zeros, which would hide missing writes in other tests.
  EXPECT_GT(NonZero(image.substr(bOff, 1000)), 900u);
  EXPECT_NE(image.substr(bOff, 33), image.substr(cOff, 33));  // seeds pick different contents
}

// Generated contents are written eight bytes at a time; with byte alignment a file starts and
// meets the write buffer's boundaries in the middle of a word.
TEST_F(ImageBuilderTest, GeneratedContentsMatchGeneratedByteAtAnyAlignment) {
  ImageSpec desc;
  desc.alignment = 1;
  desc.gapAfterToc = 3;
  desc.root = {Node::File("odd", "abc"), Node::Sized("big", (1u << 20) + 77, 9)};
  const BuiltImage built = BuildImage(desc, Path("g.gcm"));
  const BuiltEntry& big = built.entries[2];
  // Guards the test's own premise: if big began on a multiple of 8, the byte loop would pass
  // without touching the unaligned case. Entry 2 is big, after the root and odd.
  ASSERT_NE(big.offset % 8, 0u);
  const std::string data = ReadBytes(Path("g.gcm"), big.offset, big.length);
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(data[i]), GeneratedByte(9, i)) << "byte " << i;
  }
}

TEST_F(ImageBuilderTest, GapsHoldZerosOrDeterministicFiller) {
  ImageSpec desc;
  desc.root = SmallTree();
  desc.gapAfterToc = 100;
  desc.gapBetweenFiles = 50;
  desc.imageSize = 0x40000;  // a long tail after the last file

  // Changes the shared desc through the reference capture, so the settings of the last call stay
  // in force for the layout build below. That does no harm, as seed and filler do not move
  // anything.
  const auto build = [&](bool fill, std::uint32_t seed, const std::string& name) {
    desc.fillGaps = fill;
    desc.fillSeed = seed;
    BuildImage(desc, Path(name));
    return ReadWholeFile(Path(name));
  };
  const std::string zeros = build(false, 1, "zero.gcm");
  const std::string filled = build(true, 1, "fill1.gcm");
  const std::string again = build(true, 1, "fill1b.gcm");
  const std::string other = build(true, 2, "fill2.gcm");
  const BuiltImage built = BuildImage(desc, Path("layout.gcm"));

  // Every gap: after the TOC, between consecutive files, and the tail.
  struct Gap {
    std::uint64_t from, to;
  };
  std::vector<Gap> gaps;
  std::uint64_t end = built.tocOffset + built.tocSize;
  for (const BuiltEntry& e : built.entries) {
    // Empty files are skipped because c.txt lies at the offset of z.dat; counting it would add a
    // gap of zero bytes before z.dat. What remains is a gap before each of a.txt, b.bin and z.dat,
    // and the tail: four.
    if (e.folder || e.length == 0) continue;
    gaps.push_back({end, e.offset});
    end = e.offset + e.length;
  }
  gaps.push_back({end, built.imageSize});
  ASSERT_EQ(gaps.size(), 4u);

  for (std::size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE("gap " + std::to_string(i));
    const Gap& g = gaps[i];
    // The 50 bytes asked for between files are the least a gap can have, since alignment only adds
    // to them. It also keeps the density check below from running on an empty range.
    ASSERT_GE(g.to - g.from, 50u);
    EXPECT_EQ(NonZero(zeros.substr(g.from, g.to - g.from)), 0u);
    // Filler may contain some zero bytes, so nine tenths is enough: a 50-byte gap needs at least
    // 46 that are not zero.
    EXPECT_GT(NonZero(filled.substr(g.from, g.to - g.from)), (g.to - g.from) * 9 / 10);
    EXPECT_NE(filled.substr(g.from, g.to - g.from), other.substr(g.from, g.to - g.from));
  }
  // Compared as a bool, so that a failure does not print two strings of 256 KiB.
  EXPECT_TRUE(filled == again);
  ASSERT_EQ(zeros.size(), 0x40000u);
  ASSERT_EQ(filled.size(), 0x40000u);
  // Filler changes the gaps only.
  std::string masked = filled;
  // With the gaps blanked, the filled image must equal the one built without filler. The size
  // checks above matter here, because mismatch walks zeros for the full length of masked.
  for (const Gap& g : gaps) masked.replace(g.from, g.to - g.from, g.to - g.from, '\0');
  const auto firstDiff = std::mismatch(masked.begin(), masked.end(), zeros.begin()).first - masked.begin();
  EXPECT_EQ(firstDiff, static_cast<std::ptrdiff_t>(masked.size())) << "filler outside the gaps";
}

TEST_F(ImageBuilderTest, BannerBytesFollowTheLayout) {
  for (const std::string version : {"BNR1", "BNR2"}) {
    SCOPED_TRACE(version);
    const int records = version == "BNR1" ? 1 : 6;
    BannerSpec desc;
    desc.version = version;
    // The largest value is 0x8001 + 3071 * 7 = 0xD3FA, which fits 16 bits, so the 3072 pixels are
    // all different and a pixel out of place or with swapped bytes shows up.
    for (int n = 0; n < 3072; ++n) desc.icon[n] = static_cast<std::uint16_t>(0x8001 + n * 7);
    for (int r = 0; r < records; ++r) {
      const std::string tag(1, static_cast<char>('0' + r));
      desc.records.push_back({"short" + tag, "long" + tag, "maker" + tag, "line one\nline " + tag});
    }
    // The last record fills every field to the brim.
    desc.records.back() = {std::string(32, 'S'), std::string(64, 'L'), std::string(64, 'M'),
                           std::string(128, 'C')};

    // The icon's 6144 bytes run from 0x20 to 0x1820 and 320-byte records follow: 6176 + 320 = 6496
    // for one record, 6176 + 6 * 320 = 8096 for six.
    std::string want(records == 1 ? 6496 : 8096, '\0');
    want.replace(0, 4, version);
    for (int n = 0; n < 3072; ++n) {
      const std::uint16_t p = desc.icon[n];
      want[0x20 + 2 * n] = static_cast<char>(p >> 8);
      want[0x21 + 2 * n] = static_cast<char>(p & 0xFF);
    }
    for (int r = 0; r < records; ++r) {
      const std::size_t base = 0x1820 + 320 * r;
      const BannerRecordSpec& rec = desc.records[r];
      // Only the text is written over the zeros, so a short text must come out padded with NULs,
      // while a text that fills its field has no NUL at all. Bytes 32 to 63 of each record are
      // expected to stay zero.
      want.replace(base, rec.shortName.size(), rec.shortName);
      want.replace(base + 64, rec.longName.size(), rec.longName);
      want.replace(base + 128, rec.maker.size(), rec.maker);
      want.replace(base + 192, rec.comment.size(), rec.comment);
    }
    EXPECT_EQ(MakeBannerBytes(desc), want);

    BannerSpec tooMany = desc;
    // One record more than the version holds: two for BNR1, seven for BNR2.
    tooMany.records.resize(records + 1);
    EXPECT_THROW(MakeBannerBytes(tooMany), std::invalid_argument);
  }

  // A text one byte longer than its field is refused.
  const std::vector<std::function<void(BannerRecordSpec&)>> overlong{
      [](BannerRecordSpec& r) { r.shortName.assign(33, 'x'); },
      [](BannerRecordSpec& r) { r.longName.assign(65, 'x'); },
      [](BannerRecordSpec& r) { r.maker.assign(65, 'x'); },
      [](BannerRecordSpec& r) { r.comment.assign(129, 'x'); },
  };
  for (std::size_t i = 0; i < overlong.size(); ++i) {
    BannerSpec desc;
    desc.records.resize(6);
    // The long text goes into the fourth of six records, so a check that looked at the first
    // record alone would not pass.
    overlong[i](desc.records[3]);
    EXPECT_THROW(MakeBannerBytes(desc), std::invalid_argument) << "field " << i;
  }
}

TEST_F(ImageBuilderTest, BannerIsTheFirstRootEntry) {
  BannerSpec banner;
  banner.records = {{"s", "l", "m", "c"}};
  // With no value the table holds the banner's true length; with 100 it holds a length that is too
  // short, while the banner itself is still written whole.
  for (const std::optional<std::int32_t> lengthInToc : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{100}}) {
    SCOPED_TRACE(lengthInToc ? "short length in TOC" : "true length");
    ImageSpec desc;
    // The folder f is listed first here, yet the banner has to come out as entry 1, ahead of it.
    // With the root and x.txt that makes four entries.
    desc.root = {Node::Folder("f", {}), Node::File("x.txt", "x")};
    desc.banner = banner;
    desc.banner->lengthInToc = lengthInToc;
    desc.gapBetweenFiles = 16;
    const BuiltImage built = BuildImage(desc, Path("b.gcm"));
    const std::string image = ReadWholeFile(Path("b.gcm"));

    ASSERT_EQ(built.entries.size(), 4u);
    const std::size_t entry = built.tocOffset + 12;
    const std::size_t strings = built.tocOffset + 4 * 12;
    EXPECT_EQ(Be32(image, entry) >> 24, 0u);
    EXPECT_EQ(std::string(image.c_str() + strings + (Be32(image, entry) & 0xFFFFFF)), "opening.bnr");
    EXPECT_EQ(built.entries[1].path, "opening.bnr");
    EXPECT_EQ(Be32(image, entry + 8), lengthInToc ? 100u : 8096u);
    const std::uint32_t offset = Be32(image, entry + 4);
    // This banner carries no lengthInToc, so the match also shows that the length claimed in the
    // table leaves the banner's bytes alone. One record still gives 8096 bytes, the size for six.
    EXPECT_EQ(image.substr(offset, 8096), MakeBannerBytes(banner));
    // The next file goes after the whole banner, whatever the table claims.
    EXPECT_EQ(built.entries[built.IndexOf("x.txt")].offset, AlignUp(offset + 8096 + 16, 32));
  }
}

TEST_F(ImageBuilderTest, RefusesWhatCannotBeBuilt) {
  struct Case {
    const char* what;
    std::function<void(ImageSpec&, fs::path&)> change;
    bool runtime;  // std::runtime_error rather than std::invalid_argument
  };
  // Each change turns a spec that would build into one that breaks a single rule. For example, a
  // room of 0x100 is below the 0x180 bytes of DOL, and 0x10000 lies before the apploader's end at
  // 0x1D924.
  const std::vector<Case> cases{
      {"image size below contents", [](ImageSpec& s, fs::path&) { s.imageSize = 0x20100; }, false},
      {"DOL larger than its room", [](ImageSpec& s, fs::path&) { s.dolRoom = 0x100; }, false},
      {"DOL inside the apploader", [](ImageSpec& s, fs::path&) { s.dolOffset = 0x10000; }, false},
      {"game code too long", [](ImageSpec& s, fs::path&) { s.gameCode = "GVSEX"; }, false},
      {"folder missing", [](ImageSpec&, fs::path& out) { out = out / "no" / "such.gcm"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSpec desc;
    desc.dol = std::string(0x180, 'D');
    desc.root = SmallTree();
    fs::path out = Path("e.gcm");
    c.change(desc, out);
    // EXPECT_THROW needs its type at compile time, hence the branch. Neither exception type
    // derives from the other, so a bad spec and a failed write cannot pass for one another.
    if (c.runtime) {
      EXPECT_THROW(BuildImage(desc, out), std::runtime_error);
    } else {
      EXPECT_THROW(BuildImage(desc, out), std::invalid_argument);
    }
  }

  // Exactly the size the contents need is fine.
  ImageSpec desc;
  desc.root = SmallTree();
  // The first build leaves the size open and reports what the contents take; asking for just that
  // size is the boundary that must still be accepted.
  const std::uint64_t needed = BuildImage(desc, Path("n.gcm")).imageSize;
  desc.imageSize = needed;
  EXPECT_EQ(BuildImage(desc, Path("n.gcm")).imageSize, needed);
}

TEST_F(ImageBuilderTest, LargeTablesBuildInLinearTime) {
  constexpr int kFolders = 100;
  constexpr int kFilesPerFolder = 999;  // 1 + 100 * (1 + 999) = 100,001 entries
  ImageSpec desc;
  for (int f = 0; f < kFolders; ++f) {
    std::vector<Node> files;
    // The lengths cycle through 0, 1 and 2, so a third of the files are empty and the image stays
    // small in spite of its long table.
    for (int i = 0; i < kFilesPerFolder; ++i) files.push_back(Node::Sized("f" + std::to_string(i), i % 3, i));
    desc.root.push_back(Node::Folder("d" + std::to_string(f), std::move(files)));
  }
  const auto start = std::chrono::steady_clock::now();
  const BuiltImage built = BuildImage(desc, Path("big.gcm"));
  // The limit is loose enough for a slow machine and is there to catch work that grows with the
  // square of the entry count. The steady clock is not disturbed by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  ASSERT_EQ(built.entries.size(), 100001u);
  const std::string image = ReadWholeFile(Path("big.gcm"));
  EXPECT_EQ(Be32(image, built.tocOffset + 8), 100001u);
  const std::size_t last = built.IndexOf("d99/f998");
  // The folder d99 sits at 1 + 99 * 1000 = 99001 and its file f998 is 999 entries further on, at
  // 100000. In the same way d50 ends where d51 begins, at 1 + 51 * 1000.
  EXPECT_EQ(last, 100000u);
  EXPECT_EQ(built.entries[built.IndexOf("d50")].next, 1 + 51 * 1000u);
  const std::size_t strings = built.tocOffset + 100001 * 12;
  EXPECT_EQ(std::string(image.c_str() + strings + (Be32(image, built.tocOffset + 12 * last) & 0xFFFFFF)),
            "f998");
}

TEST_F(ImageBuilderTest, SampleImageHasEverythingItPromises) {
  const ImageSpec desc = SampleImageSpec(1);
  const BuiltImage one = BuildImage(desc, Path("s1.gcm"));
  const BuiltImage two = BuildImage(SampleImageSpec(2), Path("s2.gcm"));
  const std::string image = ReadWholeFile(Path("s1.gcm"));

  // The core reader agrees with the layout.
  GCISO iso;
  ASSERT_TRUE(iso.Open(Path("s1.gcm").string(), OpenMode::ReadOnly));
  const Toc toc = Toc::Read(iso);
  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(toc.Problems().empty()) << toc.Problems().front();
  ASSERT_EQ(toc.Count(), one.entries.size());
  for (std::size_t i = 1; i < toc.Count(); ++i) EXPECT_EQ(toc.PathOf(i), one.entries[i].path);

  bool emptyFolder = false, emptyFile = false, nested = false;
  for (std::size_t i = 1; i < one.entries.size(); ++i) {
    const BuiltEntry& e = one.entries[i];
    // A folder whose next is the entry right after it has nothing inside.
    emptyFolder |= e.folder && e.next == i + 1;
    emptyFile |= !e.folder && e.length == 0;
    nested |= std::count(e.path.begin(), e.path.end(), '/') >= 2;
  }
  EXPECT_TRUE(emptyFolder);
  EXPECT_TRUE(emptyFile);
  EXPECT_TRUE(nested);
  EXPECT_GE(one.entries.size(), 12u);

  // Same layout for every seed, different generated contents.
  ASSERT_EQ(two.entries.size(), one.entries.size());
  for (std::size_t i = 0; i < one.entries.size(); ++i) {
    EXPECT_EQ(two.entries[i].path, one.entries[i].path);
    EXPECT_EQ(two.entries[i].length, one.entries[i].length);
  }
  // The offset from the first image is used on the second one too, which works because the layout
  // does not depend on the seed.
  const BuiltEntry& level = one.entries[one.IndexOf("data/levels/level03.map")];
  EXPECT_NE(image.substr(level.offset, 256), ReadBytes(Path("s2.gcm"), level.offset, 256));
  EXPECT_GT(NonZero(image.substr(one.imageSize - 1024)), 900u);  // filler in the tail

  // A six-record banner with a distinct text in every field of every record.
  const BuiltEntry& bnr = one.entries[1];
  ASSERT_EQ(bnr.path, "opening.bnr");
  const std::string banner = image.substr(bnr.offset, bnr.length);
  ASSERT_EQ(banner.size(), 8096u);
  EXPECT_EQ(banner.substr(0, 4), "BNR2");
  // The field at 128, the maker, is left out because its text need not differ between records; it
  // is checked for the first record below. The set drops repeats, so six distinct texts leave a
  // size of 6.
  for (const std::size_t field : {0, 64, 192}) {
    std::set<std::string> texts;
    for (int r = 0; r < 6; ++r) texts.insert(banner.c_str() + 0x1820 + 320 * r + field);
    EXPECT_EQ(texts.size(), 6u) << "field at " << field;
    EXPECT_EQ(texts.count(""), 0u);
  }
  EXPECT_EQ(std::string(banner.c_str() + 0x1820 + 128), "Vesper Project");

  // The icon is a picture: opaque, a few dozen colours, a sky that is dark blue at the top and
  // warm near the horizon.
  const BannerImage icon = SampleIcon();
  std::set<std::uint16_t> colours(icon.begin(), icon.end());
  // In RGB5A3 the top bit marks a pixel without an alpha field, which is fully opaque.
  for (std::uint16_t p : icon) ASSERT_TRUE(p & 0x8000);
  EXPECT_GT(colours.size(), 16u);
  EXPECT_LT(colours.size(), 400u);
  // The icon is not stored row by row, so this searches for the index n whose coordinates match. A
  // miss returns 0, which makes red and blue equal and fails both comparisons below.
  const auto at = [&](int x, int y) {
    for (int n = 0; n < 3072; ++n) {
      if (IconPixelX(n) == x && IconPixelY(n) == y) return Rgb5a3ToColor(icon[n]);
    }
    return 0u;
  };
  const auto red = [](std::uint32_t c) { return (c >> 16) & 0xFF; };
  const auto blue = [](std::uint32_t c) { return c & 0xFF; };
  EXPECT_GT(blue(at(2, 0)), red(at(2, 0)));
  EXPECT_GT(red(at(44, 24)), blue(at(44, 24)));
  // Ties the picture to the image that was built: the banner inside it has to start with the
  // icon's first pixel, high byte first.
  EXPECT_EQ(static_cast<unsigned char>(banner[0x20]), icon[0] >> 8);
  EXPECT_EQ(static_cast<unsigned char>(banner[0x21]), icon[0] & 0xFF);
}

TEST_F(ImageBuilderTest, PatchAndReadHelpers) {
  ImageSpec desc;
  const BuiltImage built = BuildImage(desc, Path("p.gcm"));
  PatchBe32(Path("p.gcm"), 0x424, 0xA1B2C3D4);
  PatchBytes(Path("p.gcm"), built.imageSize - 2, "ZZ");
  // Reads one byte more on each side of the patched word, to show that the patch wrote four bytes,
  // high byte first, and left its neighbours alone.
  EXPECT_EQ(ReadBytes(Path("p.gcm"), 0x423, 6), std::string("\0\xA1\xB2\xC3\xD4\0", 6));
  EXPECT_EQ(ReadBytes(Path("p.gcm"), built.imageSize - 2, 2), "ZZ");
  EXPECT_EQ(ReadWholeFile(Path("p.gcm")).size(), built.imageSize);  // patches never grow it
  // Two bytes from the last one run past the end, which must throw rather than return a short
  // string.
  EXPECT_THROW(ReadBytes(Path("p.gcm"), built.imageSize - 1, 2), std::runtime_error);
  EXPECT_THROW(ReadWholeFile(Path("missing.gcm")), std::runtime_error);
  EXPECT_THROW(PatchBytes(Path("missing.gcm"), 0, "x"), std::runtime_error);
  // A failed patch must not leave a new, empty file behind.
  EXPECT_FALSE(fs::exists(Path("missing.gcm")));
}

}  // namespace
}  // namespace vesper::builder
