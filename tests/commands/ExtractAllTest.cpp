/*
 * Extracts whole disc images into host folders and checks the resulting tree, the log, the
 * progress reports and the number of problems. A RunScene chooses its folder through the scripted
 * dialog and then starts the run; the dialog state it holds carries the working folder on, so a
 * second run begins where the first one ended. Tests describe a disc of their own, patch the table
 * of the written image and open it again, or put obstacles into the host folder. An entry that
 * cannot be extracted is logged and counted, and the run goes on with the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ExtractFixture.h"
#include "commands/ExtractAll.h"
#include "core/Layout.h"

using namespace vesper;
using namespace vesper::commands;
namespace vt = vesper::testing;
namespace fs = std::filesystem;
using builder::Node;

namespace {

// Every path under root, relative to it, folders marked with a trailing '/'.
std::set<std::string> TreeOf(const fs::path& root) {
  // A set ignores the order in which the filesystem lists things, so tests that care about order
  // look at the log instead.
  std::set<std::string> out;
  // The iterator does not enter folders through symbolic links, so what lies behind a link is not
  // listed.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) rel += '/';
    out.insert(rel);
  }
  return out;
}

// Keeps the dialog state beside the scene, so several runs in one test share it as they would in
// one open window.
struct RunScene : vt::ExtractScene {
  using vt::ExtractScene::ExtractScene;
  fs::path target = dir / "T";
  ExtractAllTarget dialog;

  ExtractAllResult Run(bool systemData = false, ProgressUnit unit = ProgressUnit::Entries) {
    // Asks for a folder only while none is chosen. Later runs therefore ignore a changed target
    // until the test clears FolderChosen.
    if (!dialog.FolderChosen) {
      port.folderAnswers.push_back(target.string());
      ChooseExtractFolder(port, dialog);
    }
    ExtractAllOptions options;
    options.systemData = systemData;
    options.progress = unit;
    auto result = StartExtractAll(port, session, dialog, options);
    EXPECT_TRUE(result.has_value());
    // The fallback lets the test go on after the expectation has failed, instead of reading an
    // empty optional.
    return result.value_or(ExtractAllResult{});
  }
};

TEST(ExtractAll, MirrorsTheDiscUnderRootAndLogsEachFileInTableOrder) {
  RunScene s;
  const ExtractAllResult result = s.Run();
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(result.filesWritten, 5u);
  EXPECT_EQ(TreeOf(s.target),
            (std::set<std::string>{"root/", "root/a.txt", "root/empty.bin", "root/sub/", "root/sub/c.bin",
                                   "root/sub/deep/", "root/sub/deep/d.txt", "root/void/", "root/e.txt"}));
  for (const char* path : {"a.txt", "empty.bin", "sub/c.bin", "sub/deep/d.txt", "e.txt"}) {
    EXPECT_EQ(vt::ReadFile(s.target / "root" / path), s.FileBytes(path)) << path;
  }
  // The log names a file without its folders: sub/c.bin appears as c.bin.
  EXPECT_EQ(s.port.lines, (std::vector<std::string>{"创建文件 a.txt...", "创建文件 empty.bin...", "创建文件 c.bin...",
                                                    "创建文件 d.txt...", "创建文件 e.txt...", "完成."}));
  EXPECT_EQ(s.port.beeps, 0);
  // The run moves the working folder down into root, on which a second run builds.
  EXPECT_EQ(s.dialog.workingFolder, s.target / "root");
}

TEST(ExtractAll, MovesTheBarOnePerEntryFromOneToN) {
  RunScene s;
  s.Run();
  const long long n = static_cast<long long>(s.built.entries.size());
  std::vector<std::pair<long long, long long>> expected;
  // The position counts the root entry and the total does not. With 9 entries the reports run from
  // (1, 8) to (9, 8), so the last one stands one above the total.
  for (long long p = 1; p <= n; ++p) expected.emplace_back(p, n - 1);
  EXPECT_EQ(s.port.progress, expected);
}

TEST(ExtractAll, WritesTheFourSystemFilesAfterTheTreeInOrder) {
  RunScene s;
  s.Run(true, ProgressUnit::Bytes);
  const fs::path sys = s.target / "root" / "&&SystemData";
  EXPECT_EQ(TreeOf(sys), (std::set<std::string>{"ISO.hdr", "Game.toc", "AppLoader.ldr", "Start.dol"}));
  EXPECT_EQ(vt::ReadFile(sys / "ISO.hdr"), s.ImageBytes(0, 9280));
  EXPECT_EQ(vt::ReadFile(sys / "Game.toc"), s.ImageBytes(s.built.tocOffset, s.built.tocSize));
  EXPECT_EQ(vt::ReadFile(sys / "AppLoader.ldr"), s.ImageBytes(9280, 111844));
  // Start.dol is whatever lies between the DOL offset and the TOC, padding included.
  EXPECT_EQ(vt::ReadFile(sys / "Start.dol"), s.ImageBytes(s.built.dolOffset, s.built.tocOffset - s.built.dolOffset));
  EXPECT_EQ(s.port.lines.end()[-2], "提取系统数据...");
  EXPECT_EQ(s.port.lines.back(), "完成.");

  // Bytes progress passes through the end of each system file in the table's order.
  std::int64_t at = 0;
  // Starts from the bytes of all files. Folders are left out because the length field of a folder
  // does not hold a size.
  for (const auto& e : s.built.entries) at += e.folder ? 0 : e.length;
  std::set<long long> seen;
  for (const auto& p : s.port.progress) seen.insert(p.first);
  // The order is ISO.hdr, Game.toc, AppLoader.ldr, Start.dol. Only the sum after each is looked
  // for, so another order would give other stops: with 1000 bytes of files the first would be
  // 10280.
  for (std::int64_t len : {std::int64_t{9280}, std::int64_t{s.built.tocSize}, std::int64_t{111844},
                           std::int64_t{s.built.tocOffset - s.built.dolOffset}}) {
    at += len;
    EXPECT_TRUE(seen.count(at)) << at;
  }
  // After the last addition the sum is the whole amount of work, so position and total meet there.
  EXPECT_EQ(s.port.progress.back(), std::make_pair(static_cast<long long>(at), static_cast<long long>(at)));
}

TEST(ExtractAll, ALargeFileArrivesWholeWithProgressOnTheWay) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  // 20 MiB and 123 bytes, 20971643 in all. The odd tail makes the last piece of the copy a short
  // one.
  constexpr std::uint64_t kSize = (std::uint64_t{20} << 20) + 123;
  desc.root = {Node::Sized("big.bin", kSize, 9)};
  RunScene s(desc);
  EXPECT_TRUE(s.Run(false, ProgressUnit::Bytes).Ok());
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "big.bin"), s.FileBytes("big.bin"));
  ASSERT_GE(s.port.progress.size(), 3u);  // the start, at least one step inside the file, the end
  EXPECT_EQ(s.port.progress.back(), std::make_pair(static_cast<long long>(kSize), static_cast<long long>(kSize)));
}

TEST(ExtractAll, ATableOfOnlyTheRoot) {
  for (bool systemData : {false, true}) {
    SCOPED_TRACE(systemData);
    builder::ImageSpec desc = vt::SmallDiscSpec();
    desc.root.clear();
    RunScene s(desc);
    s.Run(systemData);
    EXPECT_TRUE(fs::is_directory(s.target / "root"));
    EXPECT_EQ(fs::exists(s.target / "root" / "&&SystemData"), systemData);
    // The root is the one entry, so there is a single report, at position 1 with a total of 0.
    // System files add none when progress counts entries.
    EXPECT_EQ(s.port.progress, (std::vector<std::pair<long long, long long>>{{1, 0}}));
    std::vector<std::string> lines{"完成."};
    // The system data is announced before the closing line, so it goes to the front.
    if (systemData) lines.insert(lines.begin(), "提取系统数据...");
    EXPECT_EQ(s.port.lines, lines);
  }
}

TEST(ExtractAll, ASecondRunWithoutANewChoiceNestsInRoot) {
  RunScene s;
  s.Run();
  // The folder counts as chosen still, and the working folder is now T/root, so this run makes its
  // root inside that one.
  s.Run();
  EXPECT_TRUE(fs::exists(s.target / "root" / "root" / "sub" / "deep" / "d.txt"));
  EXPECT_EQ(s.dialog.workingFolder, s.target / "root" / "root");
  // A new choice starts afresh.
  s.dialog.FolderChosen = false;
  s.target = s.dir / "U";
  s.Run();
  EXPECT_TRUE(fs::exists(s.target / "root" / "e.txt"));
}

TEST(ExtractAll, RefusesUntilAFolderIsChosen) {
  RunScene s;
  s.port.folderAnswers.push_back(std::nullopt);  // a cancelled choice changes nothing
  ChooseExtractFolder(s.port, s.dialog);
  // Called directly, because Run would choose a folder first.
  EXPECT_FALSE(StartExtractAll(s.port, s.session, s.dialog).has_value());
  // The event list holds dialogs, beeps and log lines together, which also proves their order.
  EXPECT_EQ(s.port.events, (std::vector<std::string>{"folder:选择目录", "beep", "log:错误: 先选择目录!!"}));
  EXPECT_FALSE(fs::exists(s.target));
}

TEST(ExtractAll, TheMenuCommandNeedsAnImage) {
  RunScene s;
  // Succeeds without a beep or a log line: the event list at the end holds just what the refusal
  // adds.
  EXPECT_TRUE(MayExtractAll(s.port, s.session));
  s.Close();
  EXPECT_FALSE(MayExtractAll(s.port, s.session));
  EXPECT_EQ(s.port.events, (std::vector<std::string>{"beep", "log:错误: 先打开一个 GC-Iso."}));
}

TEST(ExtractAll, HostileNamesNeverLeaveRoot) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  // Six names that cannot be host file names, among them an empty one, and a single good folder.
  // Two of the six are folders with contents.
  desc.root = {
      Node::Folder("..", {Node::File("evil.txt", "x"), Node::Folder("deeper", {Node::File("evil2.txt", "x")})}),
      Node::Folder(".", {Node::File("evil3.txt", "x")}),
      Node::File("../up.txt", "x"),
      Node::File("a\\b", "x"),
      Node::File("c:d", "x"),
      Node::File("", "x"),
      Node::Folder("ok", {Node::File("fine.txt", "fine")}),
  };
  RunScene s(desc);
  const ExtractAllResult result = s.Run();
  // Lists the whole scene folder and not only T, so a file that climbed out through ".." would
  // show up.
  EXPECT_EQ(TreeOf(s.dir.path()),
            (std::set<std::string>{"disc.gcm", "T/", "T/root/", "T/root/ok/", "T/root/ok/fine.txt"}));
  // Six and not ten: a refused folder counts once, and the four entries inside ".." and "." are
  // passed over with it.
  EXPECT_EQ(result.problems, 6u);
  EXPECT_EQ(result.filesWritten, 1u);
  EXPECT_EQ(s.port.lines.front(), "错误: 不能用作文件名, 已跳过: \"..\"");
  EXPECT_EQ(s.port.lines.back(), "错误: 提取未完成: 6 个项目出错.");
  // Skipped entries still move the bar to its end.
  EXPECT_EQ(s.port.progress.back().first, static_cast<long long>(s.built.entries.size()));
}

// Two entries of a folder with one name: the first one's file is kept and the second reported,
// never written over it; twin folders pool their contents in one host folder.
TEST(ExtractAll, ASecondEntryOfOneNameIsReportedNotWrittenOverTheFirst) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  desc.root = {Node::File("a.bin", "first"), Node::File("a.bin", "second"),
               Node::Folder("t", {Node::File("x", "x1")}), Node::Folder("t", {Node::File("y", "y2"), Node::File("x", "x2")}),
               Node::Folder("a.bin", {Node::File("z", "z")})};
  RunScene s(desc);
  const ExtractAllResult result = s.Run();
  EXPECT_EQ(TreeOf(s.target / "root"), (std::set<std::string>{"a.bin", "t/", "t/x", "t/y"}));
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "a.bin"), "first");
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "t" / "x"), "x1");
  // The second a.bin, the second t/x and the folder a.bin, whose place a file has taken. The
  // second folder t is no problem, and the z inside the refused folder is not counted.
  EXPECT_EQ(result.problems, 3u);
  const std::string second = "错误: 同一目录里有两个 \"a.bin\", 第二个已跳过: " + (s.target / "root" / "a.bin").string();
  EXPECT_NE(std::find(s.port.lines.begin(), s.port.lines.end(), second), s.port.lines.end());
  EXPECT_EQ(s.port.lines.back(), "错误: 提取未完成: 3 个项目出错.");
}

TEST(ExtractAll, NamesBecomeHostNamesThroughTheDiscsCodePage) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  desc.gameCode = "GVSJ";
  // "ソフト" in Shift-JIS: its first character's second byte is 0x5C, a backslash in ASCII.
  desc.root = {Node::Folder("\x83\x5C\x83\x74\x83\x67", {Node::File("\x83\x5C.txt", "so")})};
  RunScene s(desc);
  EXPECT_TRUE(s.Run().Ok());
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "ソフト" / "ソ.txt"), "so");
  EXPECT_EQ(s.port.lines.front(), "创建文件 ソ.txt...");
}

TEST(ExtractAll, SkipsWhatCannotBeCreatedAndGoesOn) {
  RunScene s;
  fs::create_directories(s.target / "root");
  // A file where the folder "sub" belongs, and a link where "a.txt" belongs.
  std::FILE* f = std::fopen((s.target / "root" / "sub").c_str(), "wb");
  std::fclose(f);
  fs::create_directories(s.dir / "outside");
  // The link points to a file that does not exist. Opening it for writing would create victim, so
  // its absence later shows that the link was not followed.
  fs::create_symlink(s.dir / "outside" / "victim", s.target / "root" / "a.txt");

  const ExtractAllResult result = s.Run();
  // One for the link and one for the folder sub. The entries below sub are skipped without being
  // counted.
  EXPECT_EQ(result.problems, 2u);
  EXPECT_FALSE(fs::exists(s.dir / "outside" / "victim"));
  EXPECT_EQ(fs::file_size(s.target / "root" / "sub"), 0u);
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "e.txt"), "epsilon");
  EXPECT_TRUE(fs::is_directory(s.target / "root" / "void"));
  EXPECT_EQ(s.port.lines,
            (std::vector<std::string>{"错误: 不能建立文件 " + (s.target / "root" / "a.txt").string() + " (已有同名的符号链接)",
                                      "创建文件 empty.bin...", "错误: 不能建立文件 " + (s.target / "root" / "sub").string(),
                                      "创建文件 e.txt...", "错误: 提取未完成: 2 个项目出错."}));
}

TEST(ExtractAll, ATargetThatCannotBeWritten) {
  RunScene s;
  std::FILE* f = std::fopen((s.dir / "plain").c_str(), "wb");
  std::fclose(f);
  s.target = s.dir / "plain" / "T";  // a folder inside a regular file
  // System data is asked for as well, to show that it is still tried after root has failed, and
  // fails as a problem of its own.
  const ExtractAllResult result = s.Run(true);
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(s.port.lines,
            (std::vector<std::string>{"错误: 不能建立文件 " + (s.target / "root").string(), "提取系统数据...",
                                      "错误: 不能建立文件 " + (s.target / "root" / "&&SystemData").string(),
                                      "错误: 提取未完成: 2 个项目出错."}));
}

TEST(ExtractAll, NeverWritesIntoTheOpenImage) {
  builder::ImageSpec desc = vt::SmallDiscSpec();
  desc.root.push_back(Node::File("disc.gcm", "would empty the image"));
  RunScene s(desc);
  // The image lies where the run writes the disc's "disc.gcm": T/root/disc.gcm.
  fs::create_directories(s.target / "root");
  // The image is closed before it is moved, and opened again so that the session knows it by its
  // new path.
  s.Close();
  fs::rename(s.imagePath, s.target / "root" / "disc.gcm");
  s.imagePath = s.target / "root" / "disc.gcm";
  s.Open();
  const std::string before = vt::ReadFile(s.imagePath);
  const ExtractAllResult result = s.Run();
  EXPECT_EQ(result.problems, 1u);
  // Opening the image for writing would have emptied it, so its content is compared as a whole.
  EXPECT_EQ(vt::ReadFile(s.imagePath), before);
  EXPECT_NE(std::find(s.port.lines.begin(), s.port.lines.end(), "错误: 不能写入打开的 GC-Iso disc.gcm"),
            s.port.lines.end());
}

TEST(ExtractAll, ReportsACopyPastTheEndOfTheImage) {
  RunScene s;
  // An entry has 12 bytes, with the length at +8; for entry 1 that is tocOffset + 20. 0x7FFFFFFF
  // is the largest positive signed 32-bit value, so the length is accepted and the copy fails
  // later, when the image runs out.
  builder::PatchBe32(s.imagePath, s.built.tocOffset + s.built.IndexOf("a.txt") * 12 + 8, 0x7FFFFFFF);
  // Opened again so that the patched table is the one in use.
  s.Open();
  const ExtractAllResult result = s.Run();
  EXPECT_EQ(result.problems, 1u);
  EXPECT_EQ(s.port.lines[1], "错误: 不能读取 GC-Iso 的全部数据: " + (s.target / "root" / "a.txt").string());
  EXPECT_EQ(s.port.lines.back(), "错误: 提取未完成: 1 个项目出错.");
  EXPECT_FALSE(fs::exists(s.target / "root" / "a.txt")) << "a failed copy leaves no partial file";
  EXPECT_EQ(vt::ReadFile(s.target / "root" / "e.txt"), s.FileBytes("e.txt"));
}

TEST(ExtractAll, ARefusedCopyCreatesNoFile) {
  RunScene s;
  // This time it is the offset, at +4. 0x80000000 is negative as a signed 32-bit number, so the
  // entry is refused before a file is created, and the error is the first line of the log.
  builder::PatchBe32(s.imagePath, s.built.tocOffset + s.built.IndexOf("a.txt") * 12 + 4, 0x80000000);
  s.Open();
  const ExtractAllResult result = s.Run();
  EXPECT_EQ(result.problems, 1u);
  EXPECT_EQ(s.port.lines.front(), "错误: 偏移或长度无效, 没有复制: a.txt");
  EXPECT_FALSE(fs::exists(s.target / "root" / "a.txt"));
}

TEST(ExtractAll, ADamagedTableIsReportedAndTheWalkEnds) {
  RunScene s;
  // The root claims far more entries than the table holds, and a folder reaches past it.
  builder::PatchBe32(s.imagePath, s.built.tocOffset + 8, 0x00FFFFFF);
  // For a folder the same field holds the index just past its last entry, so sub now claims to
  // reach far beyond the table.
  builder::PatchBe32(s.imagePath, s.built.tocOffset + s.built.IndexOf("sub") * 12 + 8, 0x7FFFFFFF);
  s.Open();
  const ExtractAllResult result = s.Run();
  EXPECT_FALSE(result.Ok());
  // Only the beginning is compared, since the details of the damage follow it.
  EXPECT_EQ(s.port.lines.front().rfind("错误: TOC 已损坏, 只提取有效的部分: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(s.target / "root"));
}

// Answers "stop" once the run has asked a given number of times.
class CancellingPort : public vt::ScriptedPort {
 public:
  // How many more times the run may ask and be told to go on. With 3 the first three questions get
  // false, and the fourth and later ones get true.
  int allowed = 0;
  bool CancelRequested() override { return allowed-- <= 0; }
};

TEST(ExtractAll, StopsWhenCancelled) {
  vt::ExtractScene base;
  CancellingPort port;
  port.allowed = 3;
  fs::path folder = base.dir / "T";
  // ExtractAll is called without the dialog here, so the test makes the folder itself.
  fs::create_directories(folder);
  ExtractAllOptions options;
  options.systemData = true;
  const ExtractAllResult result = ExtractAll(port, *base.session.Iso, folder, options);
  EXPECT_TRUE(result.cancelled);
  EXPECT_LT(result.filesWritten, 5u);
  EXPECT_EQ(port.LastLine(), "错误: 提取已取消.");
  // System data was asked for, so its absence shows that a cancelled run does not go on to that
  // step.
  EXPECT_FALSE(fs::exists(base.dir / "T" / "root" / "&&SystemData"));
}

}  // namespace
