// Structural changes: a larger replacement moved into free space, files and folders added,
// entries deleted. After each, the image check finds nothing, and the table read without the
// program's help lists exactly the old files (byte for byte) plus or minus the change. A change
// that fails at any write leaves the old image; refusals change no byte.

#include <filesystem>
#include <fstream>

#include "commands/ModifyFixture.h"
#include "commands/ReplaceCommands.h"
#include "commands/StructureCommands.h"
#include "commands/StructureWriter.h"
#include "core/ImageCheck.h"
#include "support/TableListing.h"

namespace vesper::testing {
namespace {

using builder::Node;
using Listing = std::map<std::string, std::pair<bool, std::string>>;

// Entries: opening.bnr-free root with a.bin, sub/ (b.txt, deep/ (c.bin)), z.bin.
builder::ImageSpec Desc(std::uint32_t gapBetweenFiles, std::uint32_t gapAfterToc = 64, std::string gameCode = "GVSE") {
  // gapBetweenFiles decides whether 50000 bytes find a place: 60000 leaves room, 0 forces the
  // image to grow or the command to refuse. gapAfterToc does the same for a longer table.
  builder::ImageSpec desc;
  desc.gameCode = std::move(gameCode);
  desc.dol = std::string(3000, 'D');
  desc.root = {Node::Sized("a.bin", 40000, 1),
               Node::Folder("sub", {Node::File("b.txt", "bee"), Node::Folder("deep", {Node::Sized("c.bin", 7000, 2)})}),
               Node::Sized("z.bin", 5000, 3)};
  desc.gapBetweenFiles = gapBetweenFiles;
  desc.gapAfterToc = gapAfterToc;
  desc.fillGaps = true;
  return desc;
}

// Each helper queues the answers its command will ask for, runs it on the image in the session and
// returns the result, while Now and Problems judge the outcome from the file on disk. The helpers
// look paths up in the image as built, so they are meant for entries that Build put there.
class StructureTest : public ModifyTest {
 public:
  // The failure setting belongs to no single object and would outlive this test, so it is cleared
  // here in case a test ends early. 0 means that no write fails.
  void TearDown() override {
    commands::StructureWriter::FailWriteForTesting(0);
    ModifyTest::TearDown();
  }
  Listing Now() const { return Contents(ListTable(ImageBytes())); }
  // The image check, on the image as it is on disk.
  std::vector<std::string> Problems() const {
    // A second reader opened on the path sees what was written and not what the session remembers.
    // An empty result means that the check found nothing.
    GCISO fresh;
    EXPECT_TRUE(fresh.Open(built.path.string(), OpenMode::ReadOnly));
    std::vector<std::string> out;
    for (const auto& p : CheckImage(fresh)) out.push_back(p.where + ": " + p.message);
    return out;
  }
  // An empty folder name stands for the root, entry 0. Growing is off unless asked for, so a lack
  // of space is refused by default.
  commands::StructureResult Add(const std::string& folder, const std::string& host, bool grow = false) {
    const std::size_t index = folder.empty() ? 0 : built.IndexOf(folder);
    return commands::AddHostPath(port, session, index, host, {grow, {}});
  }
  commands::StructureResult Delete(const std::string& path) {
    port.yesNoAnswers.push_back(true);
    return commands::Delete1Click(port, session, Node(path));
  }
  // Queues just the file and no yes or no: with the second option true the move goes ahead without
  // the question that the window asks.
  commands::StructureResult Relocate(const std::string& path, const std::string& host, bool grow = false) {
    port.fileAnswers.push_back(host);
    return commands::ReplaceFile1Click(port, session, Node(path), {grow, true});
  }
};

// The same seed and size give the same bytes again, so a test can recompute the expected contents
// instead of keeping them.
std::string Generated(std::uint32_t seed, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(builder::GeneratedByte(seed, i));
  return s;
}

TEST_F(StructureTest, EachChangeGivesACleanImageWithExactlyTheChangeAndEveryOtherFileIntact) {
  // added and gone turn the listing from before into the one expected after. A replaced file goes
  // into added too, as its path is already there and just gets new contents.
  struct Case {
    const char* what;
    builder::ImageSpec desc;
    std::function<commands::StructureResult(StructureTest&)> run;
    Listing added;                   // paths that appear (and their contents)
    std::vector<std::string> gone;   // paths that disappear
    bool grows = false;
  };
  const std::string big = Generated(9, 50000);
  const std::string dir = Dir().string();
  // Five entries in all, with a folder inside a folder and a file of no bytes, so nesting and
  // empty extents are both covered.
  std::filesystem::create_directories(Dir() / "tree" / "inner");
  std::ofstream(Dir() / "tree" / "one.txt") << "one";
  std::ofstream(Dir() / "tree" / "inner" / "Two.bin") << "second file";
  std::ofstream(Dir() / "tree" / "inner" / "empty.bin");
  const std::string jp = "\x83\x65\x83\x58\x83\x67.bin";  // テスト.bin in Shift-JIS
  // The 50000 bytes fit a gap of 60000; with no gap the image must grow. The tree adds 5 entries
  // of 12 bytes and 37 bytes of names with their zeros, 97 together, which is more than the 64
  // bytes after the table. The Japanese name is expected as its Shift-JIS bytes, because the
  // listing uses names as they stand in the table.
  const Case cases[] = {
      {"larger replacement into a gap", Desc(60000),
       [&](StructureTest& t) { return t.Relocate("sub/deep/c.bin", t.HostFile("big.bin", big)); },
       {{"sub/deep/c.bin", {false, big}}}, {}},
      {"larger replacement at the end", Desc(0),
       [&](StructureTest& t) { return t.Relocate("a.bin", t.HostFile("big.bin", big), true); },
       {{"a.bin", {false, big}}}, {}, true},
      {"a file, the table after the old one", Desc(0, 4096),
       [&](StructureTest& t) { return t.Add("sub", t.HostFile("new.txt", "new")); }, {{"sub/new.txt", {false, "new"}}}, {}},
      {"a nested folder, the DOL moving with the table", Desc(60000),
       [&](StructureTest& t) { return t.Add("sub/deep", dir + "/tree"); },
       {{"sub/deep/tree", {true, ""}},
        {"sub/deep/tree/one.txt", {false, "one"}},
        {"sub/deep/tree/inner", {true, ""}},
        {"sub/deep/tree/inner/Two.bin", {false, "second file"}},
        {"sub/deep/tree/inner/empty.bin", {false, ""}}},
       {}},
      {"a large file, growing", Desc(0),
       [&](StructureTest& t) { return t.Add("", t.HostFile("big.bin", big), true); }, {{"big.bin", {false, big}}}, {}, true},
      {"a Shift-JIS name on a J disc", Desc(0, 4096, "GVSJ"),
       [&](StructureTest& t) { return t.Add("", t.HostFile("テスト.bin", "jp")); }, {{jp, {false, "jp"}}}, {}},
      {"delete a file", Desc(0, 4096), [](StructureTest& t) { return t.Delete("z.bin"); }, {}, {"z.bin"}},
      {"delete a folder with contents", Desc(60000), [](StructureTest& t) { return t.Delete("sub"); }, {},
       {"sub", "sub/b.txt", "sub/deep", "sub/deep/c.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port = ScriptedPort{};
    Build(c.desc);
    const std::uint64_t sizeBefore = ImageBytes().size();
    Listing expected = Now();
    // Assigning by path inserts a new file or overwrites the contents of one that was replaced.
    for (const auto& [path, entry] : c.added) expected[path] = entry;
    for (const auto& path : c.gone) expected.erase(path);

    const auto result = c.run(*this);
    EXPECT_TRUE(result.changed);
    ASSERT_FALSE(port.lines.empty());
    EXPECT_EQ(port.lines.back(), "完成.");
    // Equality of the full listings covers the change and each untouched file at once.
    EXPECT_EQ(Now(), expected);
    EXPECT_EQ(Problems(), std::vector<std::string>{});
    // Longer than before only where growth is expected; a change that fits or a deletion may not
    // lengthen the image.
    EXPECT_EQ(ImageBytes().size() > sizeBefore, c.grows);
  }
}

TEST_F(StructureTest, RefusalsChangeNoByte) {
  const std::string big = Generated(9, 50000);
  struct Case {
    const char* what;
    std::function<commands::StructureResult(StructureTest&)> run;
    std::string line;
  };
  // Desc(0) leaves no gaps, so 50000 bytes find no place: the 40000 of a.bin itself are not enough
  // either. A.BIN clashes with a.bin because case is ignored.
  const Case cases[] = {
      {"no room for a larger file", [&](StructureTest& t) { return t.Relocate("a.bin", t.HostFile("big.bin", big)); },
       "错误: GC-Iso 没有足够的空闲空间 (需要 50000 bytes)."},
      {"no room for a new file", [&](StructureTest& t) { return t.Add("", t.HostFile("big.bin", big)); },
       "错误: GC-Iso 没有足够的空闲空间 (需要 50000 bytes)."},
      {"a name the folder has, in another case", [](StructureTest& t) { return t.Add("", t.HostFile("A.BIN", "x")); },
       "错误: 这个文件夹里已经有 A.BIN."},
      {"a name outside the code page", [](StructureTest& t) { return t.Add("", t.HostFile("テスト.bin", "x")); },
       "错误: 名字 テスト.bin 不能用这个 GC-Iso 的代码页写入."},
      {"a missing host file", [](StructureTest& t) { return t.Add("", t.Missing()); },
       "错误: 不能读取文件 " + Missing() + "."},
      {"the root", [](StructureTest& t) { return commands::Delete1Click(t.port, t.session, commands::SelectedNode{"GCMRoot", 0}); },
       "错误: 不能删除根目录."},
      {"a link inside a host folder",
       [](StructureTest& t) {
         // real.txt could be added by itself, but the link beside it refuses the folder as a
         // whole: the image must not receive half of it.
         std::filesystem::create_directories(t.Dir() / "linked");
         t.HostFile("linked/real.txt", "r");
         std::filesystem::create_symlink("/etc/hostname", t.Dir() / "linked" / "z-link");
         return t.Add("", (t.Dir() / "linked").string());
       },
       "错误: 符号链接不能用: " + (Dir() / "linked" / "z-link").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port = ScriptedPort{};
    Build(Desc(0));
    const std::string before = ImageBytes();
    const auto result = c.run(*this);
    EXPECT_FALSE(result.changed);
    ASSERT_FALSE(port.lines.empty());
    EXPECT_EQ(port.lines.back(), c.line);
    EXPECT_GE(port.beeps, 1);
    EXPECT_TRUE(ImageBytes() == before);
  }
  // A "No" to the delete question, and a damaged layout, change nothing either.
  port = ScriptedPort{};
  // Works on the image built for the last case above, which is still unchanged.
  const std::string before = ImageBytes();
  port.yesNoAnswers.push_back(false);
  EXPECT_FALSE(commands::Delete1Click(port, session, Node("a.bin")).changed);
  // z.bin now starts where a.bin does but has 5000 bytes against 40000. Such a partial overlap
  // counts as damage, unlike two entries with the same offset and the same length.
  builder::PatchBe32(built.path, EntryPosition(built.IndexOf("z.bin")) + 4, Entry("a.bin").offset);
  const std::string damaged = ImageBytes();
  EXPECT_FALSE(Add("", HostFile("n.txt", "n")).changed);
  EXPECT_EQ(port.lines.back().rfind("错误: 这个 GC-Iso 已损坏 (", 0), 0u) << port.lines.back();
  EXPECT_TRUE(ImageBytes() == damaged);
  EXPECT_TRUE(damaged.size() == before.size());
}

// Fails the 1st, 2nd, ... write of a change until it gets through: every failed run leaves
// the old image (its table, its files and its length), and the one that gets through the new.
TEST_F(StructureTest, AChangeStoppedAtAnyWriteLeavesTheOldImage) {
  const std::string big = Generated(9, (std::size_t{3} << 20) + 5);  // several copy chunks
  std::filesystem::create_directories(Dir() / "tree");
  std::ofstream(Dir() / "tree" / "big.bin", std::ios::binary) << big;
  std::ofstream(Dir() / "tree" / "small.txt") << "small";
  struct Case {
    const char* what;
    builder::ImageSpec desc;
    std::function<commands::StructureResult(StructureTest&)> run;
  };
  const Case cases[] = {
      {"add a folder, growing, the DOL moving", Desc(0),
       [&](StructureTest& t) { return t.Add("sub", (t.Dir() / "tree").string(), true); }},
      {"move a file, growing", Desc(0), [&](StructureTest& t) { return t.Relocate("z.bin", (t.Dir() / "tree" / "big.bin").string(), true); }},
      {"delete a folder", Desc(60000), [](StructureTest& t) { return t.Delete("sub/deep"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.desc);
    const std::string original = ImageBytes();
    const auto old = ListTable(original);
    // Arms one write later on each round. Once n is beyond the number of writes the change needs,
    // nothing fails and the loop ends at the break.
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing write " + std::to_string(n));
      // Stops the loop should the change never get through.
      ASSERT_LT(n, 100);
      // Each attempt starts from the same bytes, even if the one before left remains in free
      // space. The session is reopened after that, so it doesn't work from what it read before the
      // failed run.
      std::ofstream(built.path, std::ios::binary | std::ios::trunc).write(original.data(), static_cast<std::streamsize>(original.size()));
      Reopen();
      port = ScriptedPort{};
      // Armed right before the run and disarmed right after it, so the checks are not affected.
      commands::StructureWriter::FailWriteForTesting(n);
      const auto result = c.run(*this);
      commands::StructureWriter::FailWriteForTesting(0);
      const std::string after = ImageBytes();
      if (result.changed) {
        // At least two rounds must have failed first. If the setting had no effect, the first
        // round would succeed and this would show it.
        EXPECT_GT(n, 2);
        EXPECT_NE(ListTable(after), old);
        EXPECT_EQ(Problems(), std::vector<std::string>{});
        break;
      }
      EXPECT_EQ(port.lines.back(), "错误: 写入 GC-Iso 失败.");
      // The listing is compared and not the whole image, as a stopped change may leave bytes in
      // space that no file uses. The length must be the old one, so growth has to be taken back,
      // and the disc header, which holds the DOL and TOC offsets, must be untouched.
      EXPECT_EQ(ListTable(after), old);
      EXPECT_EQ(after.size(), original.size());
      EXPECT_TRUE(after.substr(0, 0x440) == original.substr(0, 0x440));
    }
  }
}

// Appends to the host file at each report that falls between the start and the end of the copy.
// Appending keeps the bytes already read as they are, so only the size gives the change away.
class GrowingPort : public ScriptedPort {
 public:
  std::filesystem::path victim;
  void Progress(std::int64_t done, std::int64_t total) override {
    ScriptedPort::Progress(done, total);
    if (done > 0 && done < total) std::ofstream(victim, std::ios::binary | std::ios::app) << "more";
  }
};

TEST_F(StructureTest, AHostFileThatGrowsWhileCopiedLeavesTheOldImage) {
  Build(Desc(0));
  const std::string original = ImageBytes();
  // 2097153 bytes, large enough for a report in the middle of the copy; a file copied in one step
  // would never be appended to.
  const std::string host = HostFile("big.bin", Generated(4, (std::size_t{2} << 20) + 1));
  GrowingPort growing;
  growing.victim = host;
  // Growing is allowed, so the refusal can't come from missing space.
  const auto result = commands::AddHostPath(growing, session, 0, host, {true, {}});
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(growing.lines.back(), "错误: 文件 " + host + " 在复制时改变了大小, GC-Iso 没有改变.");
  EXPECT_EQ(ListTable(ImageBytes()), ListTable(original));
  EXPECT_EQ(ImageBytes().size(), original.size());
}

TEST_F(StructureTest, TheWindowAsksBeforeMovingALargerFileAndNoLeavesTheImage) {
  Build(Desc(60000));
  const std::string before = ImageBytes();
  const std::string host = HostFile("big.bin", Generated(9, 50000));
  // Both calls choose the same file; the first is answered No and the second Yes. Its 50000 bytes
  // are too many for the 40000 of a.bin but fit a gap of 60000.
  port.fileAnswers = {host, host};
  port.yesNoAnswers = {false, true};
  commands::ReplaceFile1Click(port, session, Node("a.bin"));
  EXPECT_TRUE(ImageBytes() == before);
  ASSERT_EQ(port.lines.size(), 2u);  // the refusal lines, exactly as before
  EXPECT_EQ(port.lines[0], "错误: " + host + "比原始文件更大.");
  EXPECT_EQ(port.questions.back().text, commands::kRelocateQuestion);

  const auto moved = commands::ReplaceFile1Click(port, session, Node("a.bin"));
  EXPECT_TRUE(moved.changed);
  // The result names the moved entry by its path, which is the same as before: only its place and
  // length changed.
  EXPECT_EQ(moved.selectPath, "a.bin");
  EXPECT_EQ(Now().at("a.bin").second, Generated(9, 50000));
  EXPECT_EQ(port.lines.back(), "完成.");
}

}  // namespace
}  // namespace vesper::testing
