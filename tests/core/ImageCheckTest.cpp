/*
 * Builds small images, overwrites chosen bytes in the file and checks what CheckImage reports
 * about the result. The BuiltImage from the builder serves as the map: it keeps the offsets as
 * built, so the helpers can find a table word or a name to damage and can work out the place a
 * problem should carry. An image therefore has to be built before it is damaged, and the checker
 * opens the file only after that. Images with nothing wrong must give an empty list, and further
 * tests cover the order, number and wording of the problems.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "SystemAreaLayouts.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/ImageCheck.h"
#include "core/Layout.h"
#include "GcisoStream.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;

namespace {

// Entries: 0 root, 1 opening.bnr, 2 sub, 3 sub/b.txt, 4 a.bin, 5 c.bin.
builder::ImageSpec SmallSpec() {
  // The tests use these entry numbers as literals, so a node added or moved here shifts their
  // targets. a.bin and c.bin have names of equal length, which lets one be written over the other
  // in place.
  builder::ImageSpec desc;
  desc.dol = std::string(300, 'D');
  desc.banner = builder::BannerSpec{};
  desc.root = {Node::Folder("sub", {Node::File("b.txt", "bee")}), Node::File("a.bin", std::string(100, 'a')),
               Node::File("c.bin", std::string(50, 'c'))};
  desc.tailGap = 64;
  return desc;
}

// Has to give the same text as the checker's places: upper-case digits after 0x, without leading
// zeros. The longest result, 0x with 16 digits and a NUL, takes 19 of the 32 bytes.
std::string Hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Spells out where a problem with entry i is expected: its number and the file offset of its
// 12-byte record.
std::string EntryWhere(const builder::BuiltImage& b, std::size_t i) {
  return "entry " + std::to_string(i) + " at " + Hex(b.tocOffset + 12 * i);
}

// One line per problem, used as the text of a failed expectation so that it shows what was really
// found.
std::string Describe(const std::vector<ImageProblem>& problems) {
  std::string out;
  for (const auto& p : problems) out += std::string(KindName(p.kind)) + " | " + p.where + " | " + p.message + "\n";
  return out;
}

// Opens the file anew on each call, so damage done since the last call is seen. EXPECT_TRUE is
// used because gtest's ASSERT macros need a function that returns void.
std::vector<ImageProblem> Check(const std::filesystem::path& path) {
  GCISO iso;
  EXPECT_TRUE(iso.Open(path.string(), OpenMode::ReadOnly));
  return CheckImage(iso);
}

// Word 0 holds the folder flag and name offset, word 1 a file's offset or a folder's parent, word
// 2 a file's length or a folder's next index.
void Word(const builder::BuiltImage& b, std::size_t entry, int word, std::uint32_t value) {
  builder::PatchBe32(b.path, b.tocOffset + 12 * entry + 4 * word, value);
}

// Writes over the old name in place and adds no NUL. A shorter name must bring its own, or the
// rest of the old name stays attached; a longer one would run into the name after it.
void Name(const builder::BuiltImage& b, std::size_t entry, const std::string& bytes) {
  builder::PatchBytes(b.path, b.tocOffset + 12 * b.entries.size() + b.entries[entry].nameOffset, bytes);
}

}  // namespace

TEST(ImageCheck, ReportsEachPlantedProblemWithItsPlace) {
  using B = const builder::BuiltImage&;
  const std::string dolField = "header " + Hex(layout::kDolOffsetField);
  const std::string tocField = "header " + Hex(layout::kTocOffsetField);
  const std::string sizeField = "header " + Hex(layout::kTocSizeField);
  // The place is a function because offsets such as the TOC's are known only once the image has
  // been built.
  struct Case {
    const char* what;
    std::function<void(B)> damage;
    ProblemKind kind;
    std::function<std::string(B)> where;
  };
  // Two makers of places: at gives a fixed text whatever the image, while entry below works its
  // text out from the image it is handed.
  const auto at = [](std::string w) { return [w](B) { return w; }; };
  const auto entry = [](std::size_t i) { return [i](B b) { return EntryWhere(b, i); }; };
  const auto tocAt = [](B b) { return "TOC at " + Hex(b.tocOffset); };
  // Several rows sit on a boundary. Offset 0xFFFFFFF0 plus a DOL size would wrap in 32 bits;
  // tocSize / 12 + 1 is the smallest count whose records no longer fit the TOC; a folder at 2
  // needs a next of at least 3, so 2 is refused. When two siblings share a name, the later one is
  // reported: renaming entry 4 to C.BIN puts the problem on entry 5.
  const Case cases[] = {
      {"image cut inside the header", [](B b) { std::filesystem::resize_file(b.path, 0x400); },
       ProblemKind::ImageSize, at("image")},
      {"image cut inside the apploader", [](B b) { std::filesystem::resize_file(b.path, 0x3000); },
       ProblemKind::ImageSize, at("image")},
      {"DOL inside the header", [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, 0x100); },
       ProblemKind::Layout, at(dolField)},
      {"DOL offset of 4 GiB - 16", [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, 0xFFFFFFF0); },
       ProblemKind::Layout, at(dolField)},
      {"DOL past the image", [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.imageSize + 4); },
       ProblemKind::Layout, at(dolField)},
      {"TOC past the image", [](B b) { builder::PatchBe32(b.path, layout::kTocOffsetField, b.imageSize + 100); },
       ProblemKind::Layout, at(tocField)},
      {"TOC before the DOL, running into it",
       [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.tocOffset + 4); }, ProblemKind::Layout,
       at(sizeField)},
      {"DOL after the TOC, cut off by the image end",  // its header (zeros) makes it 256 bytes
       [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.imageSize - 16); }, ProblemKind::ImageSize,
       at("image")},
      {"apploader running into the DOL by its header",
       [](B b) { builder::PatchBe32(b.path, layout::kApploaderOffset + 0x14, b.dolOffset); }, ProblemKind::Layout,
       at(dolField)},
      {"TOC end past the image", [](B b) { builder::PatchBe32(b.path, layout::kTocSizeField, b.imageSize); },
       ProblemKind::Layout, at(sizeField)},
      {"TOC size of 2 GiB", [](B b) { builder::PatchBe32(b.path, layout::kTocSizeField, 0x80000000); },
       ProblemKind::Layout, at(sizeField)},
      {"count 0xFFFFFFFF", [](B b) { Word(b, 0, 2, 0xFFFFFFFF); }, ProblemKind::EntryCount, tocAt},
      {"count 0", [](B b) { Word(b, 0, 2, 0); }, ProblemKind::EntryCount, tocAt},
      {"count just past the TOC", [](B b) { Word(b, 0, 2, b.tocSize / 12 + 1); }, ProblemKind::EntryCount, tocAt},
      {"root is a file", [](B b) { Word(b, 0, 0, 0); }, ProblemKind::Root, tocAt},
      {"next index at itself", [](B b) { Word(b, 2, 2, 2); }, ProblemKind::FolderRange, entry(2)},
      {"next index backwards", [](B b) { Word(b, 2, 2, 1); }, ProblemKind::FolderRange, entry(2)},
      {"next index past the root's end", [](B b) { Word(b, 2, 2, 100); }, ProblemKind::FolderRange, entry(2)},
      {"name offset past the strings", [](B b) { Word(b, 4, 0, 0x00FFFFFF); }, ProblemKind::NameOffset, entry(4)},
      {"last name without its NUL",
       [](B b) { builder::PatchBytes(b.path, b.tocOffset + b.tocSize - 1, "x"); }, ProblemKind::NameEnd, entry(5)},
      {"empty name", [](B b) { Name(b, 4, std::string(1, '\0')); }, ProblemKind::HostName, entry(4)},
      {"name ..", [](B b) { Name(b, 4, std::string("..\0", 3)); }, ProblemKind::HostName, entry(4)},
      {"name .", [](B b) { Name(b, 2, std::string(".\0", 2)); }, ProblemKind::HostName, entry(2)},
      {"name with /", [](B b) { Name(b, 4, "a/bin"); }, ProblemKind::HostName, entry(4)},
      {"name with \\", [](B b) { Name(b, 4, "a\\bin"); }, ProblemKind::HostName, entry(4)},
      {"name with :", [](B b) { Name(b, 5, "C:bin"); }, ProblemKind::HostName, entry(5)},
      {"a sibling's name", [](B b) { Name(b, 5, "a.bin"); }, ProblemKind::SameName, entry(5)},
      {"a sibling's name in other case", [](B b) { Name(b, 4, "C.BIN"); }, ProblemKind::SameName, entry(5)},
      {"a folder's name on a file", [](B b) { Name(b, 4, std::string("sub\0", 4)); }, ProblemKind::SameName, entry(4)},
      {"file past the image end", [](B b) { Word(b, 4, 2, b.imageSize); }, ProblemKind::FileExtent, entry(4)},
      {"empty file past the image end",
       [](B b) {
         // The offset alone is out of range here. With a length of 0 the file has no bytes to
         // lose, so the expected kind is EmptyPastEnd and not FileExtent.
         Word(b, 4, 1, b.imageSize + 1);
         Word(b, 4, 2, 0);
       },
       ProblemKind::EmptyPastEnd, entry(4)},
      {"file length of 2 GiB", [](B b) { Word(b, 4, 2, 0x90000000); }, ProblemKind::FileExtent, entry(4)},
      {"file offset of 2 GiB", [](B b) { Word(b, 5, 1, 0x80000000); }, ProblemKind::FileExtent, entry(5)},
      {"two files on the same bytes", [](B b) { Word(b, 5, 1, b.entries[4].offset + 10); }, ProblemKind::Overlap,
       entry(5)},
      {"file in the header", [](B b) { Word(b, 4, 1, 0x100); }, ProblemKind::Overlap, entry(4)},
      {"file in the DOL room", [](B b) { Word(b, 4, 1, b.dolOffset + 8); }, ProblemKind::Overlap, entry(4)},
      {"file over the TOC", [](B b) { Word(b, 5, 1, b.tocOffset + 4); }, ProblemKind::Overlap, entry(5)},
      {"banner of 100 bytes", [](B b) { Word(b, 1, 2, 100); }, ProblemKind::Banner, entry(1)},
      {"BNR2 banner with a BNR1 length", [](B b) { Word(b, 1, 2, 6496); }, ProblemKind::Banner, entry(1)},
  };
  for (const Case& c : cases) {
    vt::TempDir dir;
    // Each case starts from a freshly built image, since the damage is written into the file and
    // would otherwise add up.
    const auto built = builder::BuildImage(SmallSpec(), dir / "damaged.gcm");
    c.damage(built);
    const auto problems = Check(built.path);
    const std::string where = c.where(built);
    // Found, and told once: a table read twice must not tell its findings twice.
    const auto found = std::count_if(problems.begin(), problems.end(), [&](const ImageProblem& p) {
      return p.kind == c.kind && p.where == where && !p.message.empty();
    });
    EXPECT_EQ(found, 1) << c.what << ": expected " << KindName(c.kind) << " at " << where << " once, got:\n"
                        << Describe(problems);
  }
}

TEST(ImageCheck, WellFormedImagesAreClean) {
  vt::TempDir dir;
  // The last of these is an untouched ImageSpec, so an image without banner or files has to pass
  // too.
  std::vector<builder::ImageSpec> specs{builder::SampleImageSpec(), SmallSpec(), builder::ImageSpec{}};
  builder::ImageSpec bnr1 = SmallSpec();
  bnr1.banner->version = "BNR1";
  // A game code ending in J goes with Shift-JIS names, which is what makes the 0x5C in the next
  // file name the second half of a letter and not a backslash.
  bnr1.gameCode = "GVSJ";
  bnr1.root.push_back(Node::File("\x83\x5C\x83\x74\x83\x67.txt", "soft"));  // 0x5C inside a CP932 letter
  // An empty file at the very end has no extent of its own and must not be taken for an overlap or
  // for a file past the end.
  bnr1.root.push_back(Node::File("empty", ""));
  specs.push_back(bnr1);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto built = builder::BuildImage(specs[i], dir / ("clean" + std::to_string(i) + ".gcm"));
    const auto problems = Check(built.path);
    EXPECT_TRUE(problems.empty()) << "desc " << i << ":\n" << Describe(problems);
  }
}

TEST(ImageCheck, KeepsThePositionAndCutsFloodsOfOneKind) {
  vt::TempDir dir;
  builder::ImageSpec desc;
  for (int i = 0; i < 1200; ++i) desc.root.push_back(Node::File("f" + std::to_string(i), "x"));
  const auto built = builder::BuildImage(desc, dir / "many.gcm");
  // The top byte stays 0, so each entry is still a file, while its name offset points far past the
  // strings. The root is left alone to keep the table walkable, which gives 1200 problems of one
  // kind.
  for (std::size_t i = 1; i < built.entries.size(); ++i) Word(built, i, 0, 0x00FFFFF0);

  GCISO iso;
  ASSERT_TRUE(iso.Open(built.path.string(), OpenMode::ReadOnly));
  // Moves the stream to an arbitrary position that the check must restore, although it reads all
  // over the image in between.
  std::fseek(vt::StreamOf(iso), 1234, SEEK_SET);
  const auto problems = CheckImage(iso);
  EXPECT_EQ(std::ftell(vt::StreamOf(iso)), 1234);
  // The list is cut at the limit and one closing line tells how many were left out: 1200 problems
  // less the 1000 kept gives 200.
  ASSERT_EQ(problems.size(), kMaxProblemsPerKind + 1) << Describe(problems);
  EXPECT_EQ(problems.back().message, "and 200 more problems of this kind");
}

TEST(ImageCheck, ErrorsComeFirstAndNotesAreNoDamage) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(SmallSpec(), dir / "notes.gcm");
  // The same offset and the same length make this SameExtent, a note. The partial overlap in the
  // table of damages above, 10 bytes into a.bin, is an Overlap instead.
  Word(built, 5, 1, built.entries[4].offset);  // c.bin on the very bytes of a.bin
  Word(built, 5, 2, built.entries[4].length);
  Name(built, 3, std::string("..\0", 3));
  auto problems = Check(built.path);
  ASSERT_EQ(problems.size(), 2u) << Describe(problems);
  EXPECT_EQ(problems[0].kind, ProblemKind::SameExtent);
  EXPECT_EQ(problems[1].kind, ProblemKind::HostName);
  for (const auto& p : problems) EXPECT_FALSE(p.IsError()) << Describe(problems);

  // The earlier changes are still in the file, so this adds a third finding. The count may lead to
  // more than one problem, hence only a lower bound on the size below.
  Word(built, 0, 2, 0xFFFFFFFF);  // and now damage: it sorts before the notes
  problems = Check(built.path);
  ASSERT_GE(problems.size(), 3u) << Describe(problems);
  EXPECT_EQ(problems[0].kind, ProblemKind::EntryCount);
  EXPECT_TRUE(problems[0].BlocksWriting());
  EXPECT_FALSE(problems.back().IsError());
}

TEST(ImageCheck, ADolOffsetIntoAFileNamesTheFile) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(SmallSpec(), dir / "dol.gcm");
  // Points the DOL 8 bytes into a.bin, so that the two claim the same bytes although the file's
  // own record is untouched.
  builder::PatchBe32(built.path, layout::kDolOffsetField, built.entries[4].offset + 8);
  const auto problems = Check(built.path);
  // The problem is tied to the file's entry, with the DOL as the other area, and its message
  // quotes the path. Any match will do, since the moved DOL may cause other problems as well.
  const bool named = std::any_of(problems.begin(), problems.end(), [&](const ImageProblem& p) {
    return p.kind == ProblemKind::Overlap && p.entry == 4 && p.path == "a.bin" && p.otherArea == AreaKind::DolRoom &&
           p.message.find("\"a.bin\"") != std::string::npos;
  });
  EXPECT_TRUE(named) << Describe(problems);
}

// A damaged table can nest folders thousands deep with names of 2 KB. A problem shows the last
// 64 names and 1024 bytes of such a path after "..."; a path within both is shown whole.
TEST(ImageCheck, DeepAndLongPathsAreShownByTheirEnd) {
  const auto nested = [](std::size_t folders, const std::string& folderName) {
    Node node = Node::File("a:b", "x");  // a host-name note on the deepest entry
    // Wraps from the inside out, so the last folder added is the outermost. In the table the
    // folders take entries 1 to folders and the file comes right after them, at folders + 1.
    for (std::size_t i = 0; i < folders; ++i) node = Node::Folder(folderName, {node});
    return std::vector<Node>{node};
  };
  const auto repeat = [](const std::string& part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  // Ten names of 200 bytes, each with a slash, and a:b make 2013 bytes but only 11 names, so the
  // byte limit applies. The last 1024 bytes begin at 989, inside the fifth name, which leaves 15
  // of its letters on show.
  const std::string longPath = repeat(std::string(200, 'n') + "/", 10) + "a:b";
  const struct {
    std::size_t folders;
    std::string folderName;
    std::string shown;
    // Rows that leave this out get the default; GVSJ makes the folder names read as Shift-JIS.
    std::string gameCode = "GVSE";
  } cases[] = {
      {63, "d", repeat("d/", 63) + "a:b"},              // 64 names
      {64, "d", "..." + repeat("/d", 63) + "/a:b"},     // 65: the last 64
      {10, std::string(200, 'n'), "..." + longPath.substr(longPath.size() - 1024)},
      {64, "\x83\x5A", "..." + repeat("/セ", 63) + "/a:b", "GVSJ"},  // Shift-JIS, name by name
      {63, "\x83\x5A", repeat("セ/", 63) + "a:b", "GVSJ"},
  };
  for (const auto& c : cases) {
    vt::TempDir dir;
    builder::ImageSpec desc;
    desc.gameCode = c.gameCode;
    desc.root = nested(c.folders, c.folderName);
    const auto built = builder::BuildImage(desc, dir / "deep.gcm");
    const auto problems = Check(built.path);
    // Exactly one problem: the colon in the file name is noted, and depth or length alone are no
    // fault.
    ASSERT_EQ(problems.size(), 1u) << Describe(problems);
    EXPECT_EQ(problems[0].kind, ProblemKind::HostName);
    EXPECT_EQ(problems[0].entry, c.folders + 1);
    EXPECT_EQ(problems[0].path, c.shown) << c.folders;
  }
}

// Pressed discs come in both orders. A TOC before the DOL is sound when nothing overlaps; the
// DOL then takes what its header says, and the bytes between its end and the next thing are
// free, not part of it.
TEST(ImageCheck, ATocBeforeTheDolIsSoundWhenNothingOverlaps) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(SmallSpec(), dir / "order.gcm");
  // Returns the DOL's new offset, which the second half of the test needs to aim at the DOL's end.
  const std::uint32_t dol = vt::PutDolAfterTheFiles(built.path, vt::SmallDol(0x200, 'T'), 0x100);
  EXPECT_TRUE(Check(built.path).empty()) << Describe(Check(built.path));

  // 0x2F0 is 16 bytes short of 0x300, the 0x100-byte DOL header plus the 0x200 asked for above. An
  // overlap is found only if the DOL's size is taken from its header to the last byte.
  Word(built, 4, 1, dol + 0x2F0);  // a.bin over the DOL's last bytes
  const auto problems = Check(built.path);
  const bool named = std::any_of(problems.begin(), problems.end(), [](const ImageProblem& p) {
    return p.kind == ProblemKind::Overlap && p.entry == 4 && p.otherArea == AreaKind::DolRoom;
  });
  EXPECT_TRUE(named) << Describe(problems);
}

// The place ("entry 5 at 0x...") is the problem's where; its message does not say it again,
// also for an entry that has no path to show (one past the TOC's size, or with an empty name).
TEST(ImageCheck, AMessageDoesNotRepeatItsPlace) {
  using B = const builder::BuiltImage&;
  const std::function<void(B)> damages[] = {
      [](B b) {
        // 60 bytes cover the records of entries 0 to 4 and nothing more, so the record of entry 5
        // and the names lie outside the stated size.
        builder::PatchBe32(b.path, layout::kTocSizeField, 12 * 5);  // c.bin (entry 5) outside the TOC's size
        Word(b, 5, 1, 0x100);                                        // and over the disc header
      },
      [](B b) {
        Name(b, 4, std::string(1, '\0'));
        Word(b, 4, 2, b.imageSize);  // a.bin, now nameless, past the end
      },
  };
  for (const auto& damage : damages) {
    vt::TempDir dir;
    const auto built = builder::BuildImage(SmallSpec(), dir / "places.gcm");
    damage(built);
    const auto problems = Check(built.path);
    // Makes sure the damage was noticed at all; with an empty list the loop below would pass
    // without checking anything.
    ASSERT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [](const ImageProblem& p) { return p.kind == ProblemKind::Overlap || p.kind == ProblemKind::FileExtent; }))
        << Describe(problems);
    for (const ImageProblem& p : problems) EXPECT_EQ(p.message.find(p.where), std::string::npos) << Describe(problems);
  }
}
