/*
 * Builds disc images from folder trees and reads them back through their own tables, to compare
 * them with the image the tree came from. A Scene extracts a generated image with its system data
 * into dir/T, and its Build turns a source folder into an image, out/built.gcm unless told
 * otherwise. Tests edit the extracted tree between those two steps, then use Read to tell a file
 * that kept its offset from one that moved. Later tests drive the window's command, whose dialogs
 * and questions take their answers from queues in the scripted port, so the answers have to be
 * queued before the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "ExtractFixture.h"
#include "commands/BuildImage.h"
#include "commands/ExtractAll.h"
#include "commands/WipeCommand.h"
#include "core/ImageCheck.h"
#include "core/Layout.h"
#include "core/Toc.h"
#include "core/TocTable.h"

using namespace vesper;
using namespace vesper::commands;
namespace vt = vesper::testing;
namespace fs = std::filesystem;
using builder::Node;

namespace {

// One file as the table describes it: where its data starts in the image, and the bytes read from
// there. Keeping both lets a test check place and content apart.
struct TableFile {
  std::uint32_t offset = 0;
  std::string bytes;
};

struct ReadBack {
  std::vector<std::string> paths;         // entry order, folders with a trailing '/'
  std::map<std::string, TableFile> files;  // by raw path
  std::string header;
  std::string apploader;
  std::string dol;  // DOL room: DOL offset up to the TOC
  std::int64_t size = 0;
};

// Reads an image through the table, as any reader would.
ReadBack Read(const fs::path& image) {
  ReadBack r;
  GCISO iso;
  EXPECT_TRUE(iso.Open(image.string(), OpenMode::ReadOnly));
  const Toc toc = Toc::Read(iso);
  // A damaged table is recorded as a failure but the reading goes on, so the caller still gets a
  // ReadBack to compare.
  EXPECT_FALSE(toc.Damaged());
  // Entry 0 is the root itself, which has no path of its own, so the walk starts at 1.
  for (std::size_t i = 1; i < toc.Count(); ++i) {
    const std::string path = toc.PathOf(i);
    if (toc.Entry(i).IsFolder()) {
      r.paths.push_back(path + "/");
      continue;
    }
    r.paths.push_back(path);
    const TocEntry& e = toc.Entry(i);
    // A second file with the same path would replace the first one here, so files.size() counts
    // distinct paths, not table entries.
    r.files[path] = {static_cast<std::uint32_t>(e.Offset()), builder::ReadBytes(image, e.Offset(), e.Length())};
  }
  r.header = builder::ReadBytes(image, 0, layout::kSystemHeaderSize);
  r.apploader = builder::ReadBytes(image, layout::kApploaderOffset, layout::kApploaderSize);
  // The length is the distance between the two offsets in the header, so this takes in whatever
  // padding lies between the DOL and the TOC.
  r.dol = builder::ReadBytes(image, iso.GetDolOffset(), iso.GetTocOffset() - iso.GetDolOffset());
  r.size = iso.GetImageSize();
  // Twin folders of an original table are kept, though the check calls them damage.
  const auto problems = CheckImage(iso);
  // all_of is true for an empty list, so an image without problems passes, and one problem of
  // another kind is enough to fail.
  EXPECT_TRUE(std::all_of(problems.begin(), problems.end(),
                          [](const ImageProblem& p) { return p.kind == ProblemKind::SameName; }))
      << image;
  return r;
}

// Creates the file or replaces its whole content; the parent folder has to exist. It returns void
// because ASSERT_NE needs that, and a failed assertion leaves this helper only, not the test that
// called it.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Without the fields that a build writes anew: DOL offset, TOC offset, size and maximum size.
std::string HeaderWithoutLayout(std::string header) {
  // The fields lie one after another, and the 4 is the width of the last one, so the zeroed range
  // runs through the end of the maximum size.
  std::fill(header.begin() + layout::kDolOffsetField, header.begin() + layout::kTocMaxSizeField + 4, '\0');
  return header;
}

// An image of the builder, extracted with its system data into dir/"T".
struct Scene : vt::ExtractScene {
  // dir belongs to the base class, which is constructed before these members, so their
  // initialisers may use it.
  fs::path target = dir / "T";
  // The image gets a folder of its own, so that a temporary file left beside it shows up in
  // OutFolder.
  fs::path out = dir / "out" / "built.gcm";

  explicit Scene(const builder::ImageSpec& desc = builder::SampleImageSpec(3)) : vt::ExtractScene(desc) {
    fs::create_directories(target);
    fs::create_directories(out.parent_path());
    // ExtractAll gets a copy to work with, so target goes on naming T whatever happens to the
    // argument.
    fs::path working = target;
    ExtractAllOptions options;
    options.systemData = true;
    EXPECT_TRUE(ExtractAll(port, *session.Iso, working, options).Ok());
  }
  fs::path Root() const { return target / kRootFolderName; }
  fs::path System() const { return Root() / kSystemDataFolderName; }

  // An empty destination stands for out. The log is cleared first, so LastLine afterwards speaks
  // of this build and not of the extraction; beeps and queued answers are left as they are.
  BuildResult Build(const fs::path& source, BuildOptions options = {}, const fs::path& to = {}) {
    port.lines.clear();
    return BuildFromFolder(port, source, to.empty() ? out : to, options);
  }
  // What the out folder holds: the image and nothing else (no temporary file).
  std::vector<std::string> OutFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
};

bool HolesFrom(const fs::path& file, std::int64_t from) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  // SEEK_DATA looks for the next stored data at or after the given offset. When there is nothing
  // but a hole up to the end of the file, lseek fails with -1, and that failure is the positive
  // answer here.
  const off_t data = ::lseek(fd, from, SEEK_DATA);
  ::close(fd);
  return data < 0;
}

}  // namespace

TEST(BuildImage, AnUnchangedExtractionBuildsBackIntoTheWipedOriginalPaddedWithHoles) {
  Scene s;
  // Taken before the wipe below, which changes this same image file.
  const ReadBack original = Read(s.imagePath);
  const BuildResult result = s.Build(s.target);
  ASSERT_TRUE(result.ok) << s.port.LastLine();
  EXPECT_EQ(result.kept, original.files.size());
  // With an unchanged tree no file may need a new place, so all of them count as kept.
  EXPECT_EQ(result.moved + result.added, 0u);
  EXPECT_EQ(result.imageSize, 1459978240);
  EXPECT_EQ(fs::file_size(s.out), 1459978240u);

  // The wipe asks for confirmation, and the answer has to be waiting before the call.
  s.port.yesNoAnswers.push_back(true);
  WipegarbagebytesinISO1Click(s.port, s.session);
  s.Close();
  const std::string wiped = vt::ReadFile(s.imagePath);
  // The built image is longer than the wiped one because of its padding, so the comparison covers
  // the length of the wiped image and the padding is checked separately.
  EXPECT_EQ(builder::ReadBytes(s.out, 0, wiped.size()), wiped);
  // Zeros after it, left as holes (tmpfs and ext4 both keep them).
  EXPECT_EQ(builder::ReadBytes(s.out, wiped.size(), 65536), std::string(65536, '\0'));
  // Holes are kept in whole filesystem blocks, so the block in which the data ends may count as
  // data to its end. Starting at the next 1 MiB boundary steps over it.
  EXPECT_TRUE(HolesFrom(s.out, static_cast<std::int64_t>(AlignUp(wiped.size(), 1 << 20))));
  EXPECT_EQ(s.OutFolder(), std::vector<std::string>{"built.gcm"});

  // T/root names the same source; --no-pad ends at the last used byte rounded to 32 KiB.
  BuildOptions noPad;
  noPad.pad = false;
  ASSERT_TRUE(s.Build(s.Root(), noPad, s.dir / "out" / "nopad.gcm").ok);
  const std::string noPadBytes = vt::ReadFile(s.dir / "out" / "nopad.gcm");
  // The end of the file that reaches furthest, which need not be the last one in the table. A file
  // at 100000 with 5000 bytes would end at 105000, and the image would then be 131072 bytes long,
  // four times 32768.
  std::int64_t usedEnd = 0;
  for (const auto& [path, file] : original.files) {
    usedEnd = std::max<std::int64_t>(usedEnd, file.offset + static_cast<std::int64_t>(file.bytes.size()));
  }
  EXPECT_EQ(static_cast<std::int64_t>(noPadBytes.size()), AlignUp(usedEnd, 32768));
  // Padding must change nothing but the length: the short image is the exact beginning of the
  // padded one.
  EXPECT_EQ(noPadBytes, builder::ReadBytes(s.out, 0, noPadBytes.size()));
}

TEST(BuildImage, FreshLayoutPutsFilesInDiscOrderAlignedAndKeepsEveryByteOfContent) {
  builder::ImageSpec desc = builder::SampleImageSpec(5);
  // Out of the discs' order on purpose: the build sorts each folder, ASCII case folded.
  desc.root.push_back(Node::Folder("Zeta", {Node::File("b.bin", "bb"), Node::File("A.bin", "aa"), Node::File("_x", "x")}));
  // Added last, so that its place ahead of opening.bnr further down can come from sorting alone.
  desc.root.push_back(Node::File("alpha.txt", "first"));
  Scene s(desc);
  const ReadBack original = Read(s.imagePath);
  // Covers a coarse, a minimal and a middle alignment; the placement differs each time while
  // content and table order must not.
  for (const std::int64_t align : {std::int64_t{32768}, std::int64_t{4}, std::int64_t{2048}}) {
    SCOPED_TRACE(align);
    BuildOptions options;
    options.freshLayout = true;
    options.align = align;
    options.pad = false;
    // Each alignment writes to its own name, because a build refuses an output that exists unless
    // it is forced.
    const fs::path out = s.dir / "out" / ("fresh" + std::to_string(align) + ".gcm");
    ASSERT_TRUE(s.Build(s.target, options, out).ok) << s.port.LastLine();
    const ReadBack built = Read(out);
    ASSERT_EQ(built.files.size(), original.files.size());
    for (const auto& [path, file] : original.files) {
      EXPECT_EQ(built.files.at(path).bytes, file.bytes) << path;
      // An empty file has no data to place, so its offset is not held to the alignment.
      if (!file.bytes.empty()) {
        EXPECT_EQ(built.files.at(path).offset % align, 0u) << path;
      }
    }
    EXPECT_EQ(HeaderWithoutLayout(built.header), HeaderWithoutLayout(original.header));
    EXPECT_EQ(built.apploader, original.apploader);
    // The room read from the new image ends at its own TOC, which may lie further away than
    // before, so only the length of the original room is compared.
    EXPECT_EQ(built.dol.substr(0, original.dol.size()), original.dol);
    // Table order: within each folder sorted by the bytes, ASCII letters upper case.
    const auto zeta = std::find(built.paths.begin(), built.paths.end(), "Zeta/");
    ASSERT_NE(zeta, built.paths.end());
    // '_' (0x5F) comes after 'B' (0x42), though before 'b' (0x62).
    EXPECT_EQ(std::vector<std::string>(zeta + 1, zeta + 4), (std::vector<std::string>{"Zeta/A.bin", "Zeta/b.bin", "Zeta/_x"}));
    // Upper case 'A' sorts before 'O', so alpha.txt comes first although it was added to the root
    // last.
    EXPECT_LT(std::find(built.paths.begin(), built.paths.end(), "alpha.txt"),
              std::find(built.paths.begin(), built.paths.end(), "opening.bnr"));
  }
}

TEST(BuildImage, WithTheOriginalTableOnlyGrownAndNewFilesMoveAndRemovedOnesLeave) {
  Scene s;
  const ReadBack original = Read(s.imagePath);
  const std::string grown = "data/levels/level02.map", removed = "data/levels/level01.map", kept = "data/levels/level03.map";
  // The old content stays as the beginning and 70000 bytes follow, more than the old place can
  // take, so the file has to move.
  const std::string bigger = original.files.at(grown).bytes + std::string(70000, 'G');
  WriteFile(s.Root() / grown, bigger);
  fs::remove(s.Root() / removed);
  WriteFile(s.Root() / "data" / "added.bin", std::string(5000, 'N'));
  // A file that shrank stays where it was.
  WriteFile(s.Root() / "README.txt", "short");

  const BuildResult result = s.Build(s.target);
  ASSERT_TRUE(result.ok) << s.port.LastLine();
  EXPECT_EQ(result.moved, 1u);
  EXPECT_EQ(result.added, 1u);
  // The two missing from the count are the removed file and the grown one. The shrunk README.txt
  // still counts as kept, and the added file was not among the originals.
  EXPECT_EQ(result.kept, original.files.size() - 2);
  const ReadBack built = Read(s.out);
  EXPECT_EQ(built.files.count(removed), 0u);
  EXPECT_EQ(built.files.at("data/added.bin").bytes, std::string(5000, 'N'));
  // A file that gets a new place is aligned to 32768 when the options name no alignment.
  EXPECT_EQ(built.files.at("data/added.bin").offset % 32768, 0u);
  EXPECT_EQ(built.files.at(grown).bytes, bigger);
  EXPECT_NE(built.files.at(grown).offset, original.files.at(grown).offset);
  EXPECT_EQ(built.files.at("README.txt").bytes, "short");
  for (const auto& [path, file] : original.files) {
    // The grown file has its own checks above, and the removed one would make at() throw.
    if (path == grown || path == removed) continue;
    EXPECT_EQ(built.files.at(path).offset, file.offset) << path;
    // README.txt has new content, so only its offset is compared with the original.
    if (path != "README.txt") {
      EXPECT_EQ(built.files.at(path).bytes, file.bytes) << path;
    }
  }
  // Eight bytes cover the DOL offset and the TOC offset, 4 each. Both stay put although the table
  // lost one entry and gained another; the size fields after them are left out.
  EXPECT_EQ(built.header.substr(layout::kDolOffsetField, 8), original.header.substr(layout::kDolOffsetField, 8));
  // The new entry sits in the discs' order among the kept ones.
  const auto at = [&](const std::string& p) { return std::find(built.paths.begin(), built.paths.end(), p); };
  // With ASCII case folded, 'A' sorts before 'C', so the new file stands directly ahead of
  // config.ini and not at the end of its folder.
  EXPECT_EQ(at("data/added.bin") + 1, at("data/config.ini"));
}

// The original table's paths are matched folder by folder: twin folders (one path twice) pool
// their files on the host, and each file keeps its place; a path 100 folders deep is matched
// through every one of them.
TEST(BuildImage, TwinFoldersAndDeepPathsOfTheOriginalTableKeepTheirPlaces) {
  Node deep = Node::File("f", "deep");
  // Each round wraps what was built so far in one more folder: the first gives d/f, the second
  // d/d/f, and after the last the file lies under 100 folders named d.
  for (int i = 0; i < 100; ++i) deep = Node::Folder("d", {deep});
  builder::ImageSpec desc;
  desc.root = {deep, Node::Folder("t", {Node::File("x", "xx")}), Node::Folder("t", {Node::File("y", "yyy")}),
               Node::File("z", "zzzz")};
  Scene s(desc);
  const ReadBack original = Read(s.imagePath);
  // y belongs to the second folder t of the table. Finding it in the one host folder t shows that
  // the twins were pooled before the build has to take them apart again.
  ASSERT_TRUE(fs::is_regular_file(s.Root() / "t" / "y"));

  const BuildResult result = s.Build(s.target);
  ASSERT_TRUE(result.ok) << s.port.LastLine();
  // The files of the twins have different names, so t/x and t/y are separate keys in the map and
  // the counts can be compared.
  EXPECT_EQ(result.kept, original.files.size());
  EXPECT_EQ(result.moved + result.added, 0u);
  const ReadBack built = Read(s.out);
  for (const auto& [path, file] : original.files) {
    // Checked with ASSERT first, because at() below throws for a path that is not there.
    ASSERT_EQ(built.files.count(path), 1u) << path;
    EXPECT_EQ(built.files.at(path).offset, file.offset) << path;
    EXPECT_EQ(built.files.at(path).bytes, file.bytes) << path;
  }
}

TEST(BuildImage, TheSysAndFilesLayoutBuildsTheSameImage) {
  Scene s;
  BuildOptions noPad;
  noPad.pad = false;
  // This is the reference image, built while the extracted tree still has its Game.toc.
  ASSERT_TRUE(s.Build(s.target, noPad).ok);
  const fs::path other = s.dir / "other";
  fs::create_directories(other / "sys");
  fs::copy(s.Root(), other / "files", fs::copy_options::recursive);
  // The system data came along with the recursive copy. Left in place it would be one more folder
  // of files to put on the disc.
  fs::remove_all(other / "files" / kSystemDataFolderName);
  const std::string hdr = vt::ReadFile(s.System() / "ISO.hdr");
  // ISO.hdr is split in two: the first 0x440 bytes (1088) go to boot.bin and the remaining 8192 of
  // its 9280 to bi2.bin.
  WriteFile(other / "sys" / "boot.bin", hdr.substr(0, 0x440));
  WriteFile(other / "sys" / "bi2.bin", hdr.substr(0x440));
  fs::copy_file(s.System() / "AppLoader.ldr", other / "sys" / "apploader.img");
  fs::copy_file(s.System() / "Start.dol", other / "sys" / "main.dol");
  fs::copy_file(s.System() / "Game.toc", other / "sys" / "fst.bin");
  // A stray file beside sys and files; the comparison below shows that it does not reach the
  // image.
  WriteFile(other / "setup.txt", "ignored");

  const fs::path second = s.dir / "out" / "second.gcm";
  ASSERT_TRUE(s.Build(other, noPad, second).ok) << s.port.LastLine();
  EXPECT_EQ(vt::ReadFile(second), vt::ReadFile(s.out));

  // Without fst.bin: the fresh layout, as extract-all's tree without Game.toc builds it.
  fs::remove(other / "sys" / "fst.bin");
  // The table has to go from both trees, or one would keep the original places while the other is
  // laid out afresh.
  fs::remove(s.System() / "Game.toc");
  ASSERT_TRUE(s.Build(other, noPad, s.dir / "out" / "a.gcm").ok);
  ASSERT_TRUE(s.Build(s.target, noPad, s.dir / "out" / "b.gcm").ok);
  EXPECT_EQ(vt::ReadFile(s.dir / "out" / "a.gcm"), vt::ReadFile(s.dir / "out" / "b.gcm"));
}

TEST(BuildImage, AJapaneseDiscKeepsItsShiftJisNamesAndEncodesNewOnesInCp932) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  desc.gameCode = "GVSJ";
  // The dot ends the hex escape before it. A hex digit in its place would be taken into the escape
  // and change the byte.
  const std::string test = "\x83\x65\x83\x58\x83\x67.txt";  // テスト.txt
  const std::string table = "\x95\x5C";                     // 表, whose second byte is '\'
  desc.root.push_back(Node::Folder(table, {Node::File(test, "shift-jis")}));
  Scene s(desc);
  ASSERT_TRUE(fs::exists(s.Root() / "表" / "テスト.txt"));
  WriteFile(s.Root() / "表" / "ソ.bin", "new");  // ソ is 0x83 0x5C
  // The kept layout matches host names against the table's names, the fresh one lays the tree out
  // anew. Both have to end in the same Shift-JIS bytes.
  for (const bool fresh : {false, true}) {
    BuildOptions options;
    options.freshLayout = fresh;
    options.pad = false;
    const fs::path out = s.dir / "out" / (fresh ? "fresh.gcm" : "kept.gcm");
    ASSERT_TRUE(s.Build(s.target, options, out).ok) << s.port.LastLine();
    const ReadBack built = Read(out);
    EXPECT_EQ(built.files.at(table + "/" + test).bytes, "shift-jis");
    // The second byte of ソ is 0x5C. Taken for a separator it would split the name, and this lookup
    // would throw.
    EXPECT_EQ(built.files.at(table + "/\x83\x5C.bin").bytes, "new");
  }

  // A name Shift-JIS cannot hold is refused, naming the path.
  WriteFile(s.Root() / "é.txt", "x");
  ASSERT_FALSE(s.Build(s.target, {}, s.dir / "out" / "no.gcm").ok);
  EXPECT_NE(s.port.LastLine().find("é.txt"), std::string::npos) << s.port.LastLine();
  EXPECT_FALSE(fs::exists(s.dir / "out" / "no.gcm"));
}

TEST(BuildImage, RefusalsNameTheProblemAndLeaveNothingBehind) {
  // One way to spoil a build. setUp gets the finished scene and may change the tree, put something
  // at the output or point out elsewhere; expected then has to appear in the last log line.
  struct Case {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::string expected;  // part of the error line
    BuildOptions options;
  };
  // Used by the cases whose refusal must hold even when replacing is allowed. The plain existing
  // file runs without it, and its message has to point to --force.
  BuildOptions forced;
  forced.force = true;
  BuildOptions badAlign;
  // 48 is a multiple of 4 but not a power of two, unlike the alignments 4, 2048 and 32768 that are
  // accepted above.
  badAlign.align = 48;
  const std::vector<Case> cases = {
      {"no header", [](Scene& s) { fs::remove(s.System() / "ISO.hdr"); }, "ISO.hdr", {}},
      {"no DOL", [](Scene& s) { fs::remove(s.System() / "Start.dol"); }, "Start.dol", {}},
      {"short header", [](Scene& s) { WriteFile(s.System() / "ISO.hdr", "GVSE"); }, "9280", {}},
      {"not a source", [](Scene& s) { fs::remove_all(s.System()); }, "sys/", {}},
      {"unencodable", [](Scene& s) { WriteFile(s.Root() / "中.txt", "x"); }, "中.txt", {}},
      {"symlink", [](Scene& s) { fs::create_symlink("/etc/passwd", s.Root() / "link"); }, "link", {}},
      {"OUT exists", [](Scene& s) { WriteFile(s.out, "mine"); }, "--force", {}},
      {"OUT inside SOURCE", [](Scene& s) { s.out = s.Root() / "data" / "x.gcm"; }, "源目录里面", {}},
      {"OUT is a source file", [](Scene& s) { fs::create_hard_link(s.Root() / "README.txt", s.out); }, "源目录的一个文件",
       forced},
      {"align", [](Scene&) {}, "48", badAlign},
      {"names one apart in case", [](Scene& s) { WriteFile(s.Root() / "data" / "CONFIG.ini", "x"); }, "CONFIG.ini", {}},
      // Renaming over them would turn them into files: refused even with --force.
      {"OUT is a folder", [](Scene& s) { fs::create_directory(s.out); }, "目录", forced},
      {"OUT is a FIFO", [](Scene& s) { ASSERT_EQ(::mkfifo(s.out.c_str(), 0600), 0); }, "FIFO", forced},
      {"OUT links to a device", [](Scene& s) { fs::create_symlink("/dev/null", s.out); }, "字符设备", forced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own extraction, since setUp damages the tree.
    Scene s;
    c.setUp(s);
    const bool existed = fs::exists(s.out);
    // status follows symbolic links, so for the link to a device this is the type of the device
    // and not of the link.
    const fs::file_type typeBefore = fs::status(s.out).type();
    const bool regular = typeBefore == fs::file_type::regular;
    // Only a regular file is read. Opening a FIFO that has no writer would block the test.
    const std::string before = regular ? vt::ReadFile(s.out) : "";
    // out is passed by name because a setUp may have moved it, as the case with the output inside
    // the source does.
    const BuildResult result = s.Build(s.target, c.options, s.out);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(s.port.beeps, 1);
    EXPECT_NE(s.port.LastLine().find(c.expected), std::string::npos) << s.port.LastLine();
    // rfind with position 0 can match at the start only, so this asks whether the line begins with
    // the error mark.
    EXPECT_EQ(s.port.LastLine().rfind("错误: ", 0), 0u) << s.port.LastLine();
    EXPECT_EQ(fs::exists(s.out), existed);
    // Catches an output that still exists but was turned into a regular file by a rename over it.
    EXPECT_EQ(fs::status(s.out).type(), typeBefore);
    if (regular) {
      EXPECT_EQ(vt::ReadFile(s.out), before);
    }
    // The whole scene is searched, not just the out folder, because one case puts its output
    // inside the source. Temporary files are known by the .vesper- in their names.
    for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".vesper-"), std::string::npos) << e.path();
    }
  }
}

// On a Japanese disc the host names a\b and a¥b are both the bytes 61 5C 62.
TEST(BuildImage, HostNamesThatTheDiscWouldHoldAsOneAreRefused) {
  builder::ImageSpec desc = builder::SampleImageSpec(3);
  desc.gameCode = "GVSJ";
  Scene s(desc);
  // On a POSIX host a backslash is an ordinary character, so this is one file named a\b and not a
  // file in a folder a.
  WriteFile(s.Root() / "a\\b", "1");
  WriteFile(s.Root() / "a¥b", "2");
  EXPECT_FALSE(s.Build(s.target).ok);
  EXPECT_NE(s.port.LastLine().find("同名"), std::string::npos) << s.port.LastLine();
  EXPECT_FALSE(fs::exists(s.out));
}

namespace {

// Stops at the first progress report, or changes a host file there.
class InterferingPort : public vt::ScriptedPort {
 public:
  // Run once, at the first report after it is set.
  std::function<void()> onProgress;
  bool stop = false;
  void Progress(std::int64_t done, std::int64_t total) override {
    vt::ScriptedPort::Progress(done, total);
    // exchange empties the member before the action is called, so later reports find nothing to
    // run and the file is changed a single time.
    if (onProgress) std::exchange(onProgress, nullptr)();
  }
  bool CancelRequested() override { return stop; }
};

}  // namespace

TEST(BuildImage, AStoppedBuildOrAFileThatChangesSizeLeavesNoOutput) {
  Scene s;
  // Both rounds share one tree, so the second may find the 7 bytes "stopped" in config.ini. Its
  // own text has 28 bytes, so the size changes in that case as well.
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    InterferingPort port;
    port.stop = stop;
    port.onProgress = [&] { WriteFile(s.Root() / "data" / "config.ini", stop ? "stopped" : "changed while the build runs"); };
    const BuildResult result = BuildFromFolder(port, s.target, s.out);
    EXPECT_FALSE(result.ok);
    // Both rounds fail, and this flag is what tells a stop by the user from an error.
    EXPECT_EQ(result.cancelled, stop);
    EXPECT_NE(port.LastLine().find(stop ? "取消" : "config.ini"), std::string::npos) << port.LastLine();
    // Empty means that neither the image nor a temporary file is left.
    EXPECT_TRUE(s.OutFolder().empty());
  }
}

TEST(BuildImage, TheWindowAsksForFolderAndOutputThenOffersToOpenTheImage) {
  Scene s;
  FileDialog save = FileDialog::MakeImageSaveDialog();
  save.filterIndex = 2;
  std::string lastFolder;
  s.port.folderAnswers.push_back(s.target.string());
  s.port.fileAnswers.push_back(s.out.string());
  // Yes to the question whether to open the new image, which is why the call returns its path.
  s.port.yesNoAnswers.push_back(true);
  EXPECT_EQ(BuildIsoFromFolder(s.port, save, lastFolder), s.out.string());
  ASSERT_EQ(s.port.dialogs.size(), 1u);
  // filterIndex counts from 1 and the vector from 0, hence the subtraction.
  EXPECT_EQ(save.filters.at(static_cast<std::size_t>(s.port.dialogs[0].filterIndex) - 1).caption, "GC-Iso");
  // The suggested name is made from the name of the source folder.
  EXPECT_EQ(s.port.dialogs[0].fileName, "T.gcm");
  EXPECT_EQ(lastFolder, s.target.string());
  EXPECT_TRUE(fs::exists(s.out));

  // Cancelling either question builds nothing.
  s.port.folderAnswers.push_back(std::nullopt);
  EXPECT_EQ(BuildIsoFromFolder(s.port, save, lastFolder), std::nullopt);
  s.port.folderAnswers.push_back(s.target.string());
  s.port.fileAnswers.push_back(std::nullopt);
  EXPECT_EQ(BuildIsoFromFolder(s.port, save, lastFolder), std::nullopt);
}

// An existing file is replaced only when the user says so (No by default); No brings the
// dialog back for another name.
TEST(BuildImage, TheWindowAsksBeforeReplacingAFile) {
  Scene s;
  FileDialog save = FileDialog::MakeImageSaveDialog();
  std::string lastFolder;
  fs::create_directories(s.out.parent_path());
  WriteFile(s.out, "precious");
  s.port.folderAnswers.push_back(s.target.string());
  // The first answer names the existing file. After the No below the dialog comes back and takes
  // the second answer, which cancels it, hence two dialogs and one question.
  s.port.fileAnswers = {s.out.string(), std::nullopt};
  s.port.yesNoAnswers = {false};
  EXPECT_EQ(BuildIsoFromFolder(s.port, save, lastFolder), std::nullopt);
  EXPECT_EQ(s.port.dialogs.size(), 2u);
  ASSERT_EQ(s.port.questions.size(), 1u);
  EXPECT_EQ(s.port.questions[0].text, "文件已经存在. 替换它吗?\n" + s.out.string());
  EXPECT_EQ(s.port.questions[0].byDefault, DefaultAnswer::No);
  EXPECT_EQ(builder::ReadWholeFile(s.out), "precious");

  s.port.folderAnswers.push_back(s.target.string());
  s.port.fileAnswers = {s.out.string()};
  s.port.yesNoAnswers = {true, false};  // replace it; do not open it
  // The image is built all the same: the result names an image to open, and the second answer
  // declined that.
  EXPECT_EQ(BuildIsoFromFolder(s.port, save, lastFolder), std::nullopt);
  // "precious" has 8 bytes, so a size above 100000 shows that the old file was replaced.
  EXPECT_GT(fs::file_size(s.out), 100000u);
}
