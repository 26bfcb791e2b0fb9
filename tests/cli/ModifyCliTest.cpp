// vesper-cli replace, replace-dol, replace-apploader, rename and wipe, run as a program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliImageTest.h"
#include "RunCli.h"
#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"
#include "core/GCISO.h"
#include "core/Toc.h"

namespace vesper::testing {
namespace {

namespace fs = std::filesystem;
using builder::Node;

class ModifyCli : public CliImageTest {
 protected:
  void SetUp() override {
    builder::ImageSpec s;
    s.gameCode = "GVSJ";
    s.dol = std::string(3000, 'D');
    s.dolRoom = 4096;
    s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)}),
              Node::Sized("\x83\x65\x83\x58\x83\x67.bin", 50, 3)};
    s.gapBetweenFiles = 64;
    s.tailGap = 500;
    s.fillGaps = true;
    built_ = builder::BuildImage(s, Dir() / "image.gcm");
  }

  // stdin is /dev/null: vesper-cli never sees a terminal.
  static CliResult Run(const std::vector<std::string>& args) { return RunCli(args); }

  std::uint32_t LengthOf(const std::string& path) const {
    const auto pos = std::uint64_t{built_.tocOffset} + 12 * built_.IndexOf(path) + 8;
    const std::string b = builder::ReadBytes(built_.path, pos, 4);
    return ReadBe32(reinterpret_cast<const unsigned char*>(b.data()));
  }
};

TEST_F(ModifyCli, ReplaceWritesAndAnswersTheLengthQuestionByFlag) {
  const std::string host = Host("new.bin", std::string(10, 'n'));
  auto r = Run({"replace", Image(), "a.bin", host});  // no terminal: the length is kept
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "完成.\n");
  EXPECT_EQ(LengthOf("a.bin"), 1000u);
  EXPECT_EQ(builder::ReadBytes(built_.path, built_.entries[built_.IndexOf("a.bin")].offset, 11),
            std::string(10, 'n') + '\0');

  r = Run({"replace", Image(), "/a.bin", host, "--update-length"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LengthOf("a.bin"), 10u);

  r = Run({"replace", Image(), "sub/b.txt", host, "--keep-length"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LengthOf("sub/b.txt"), 300u);

  // A disc path in the disc's code page (Shift-JIS here), typed as UTF-8.
  r = Run({"replace", Image(), "テスト.bin", host, "--update-length"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LengthOf("\x83\x65\x83\x58\x83\x67.bin"), 10u);

  EXPECT_EQ(Run({"replace", Image(), "a.bin", host, "--update-length", "--keep-length"}).exitCode, 2);
}

TEST_F(ModifyCli, RefusalsExitWithOne) {
  const std::string before = Bytes();
  const std::string host = Host("big.bin", std::string(1001, 'b'));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"replace", Image(), "a.bin", host}, "错误: " + host + "比原始文件更大.\n我不能以一个比较大的代替较小的文件。\n"},
      {{"replace", Image(), "/", host}, "错误: 这不是一个文件!\n"},
      {{"replace", Image(), "sub", host}, "错误: This is not a file!\n"},
      {{"replace", Image(), "nothing.bin", host}, "vesper-cli: " + Image() + ": no entry \"nothing.bin\"\n"},
      {{"replace-dol", Image(), host + ".missing"}, "Error: Could not open file " + host + ".missing.\n"},
      {{"replace-apploader", Image(), host}, "错误: " + host + " 一个 Apploader 应该是 111844 bytes\n"},
      {{"rename", Image(), "/", "x"}, "错误: 你不能重命名这个!\n"},
      {{"rename", Image(), "a.bin", "longer.bin"}, "错误: 新名称 \"longer.bin\" 不能用, 最多 5 bytes.\n"},
      {{"wipe", Image()},
       "vesper-cli: wipe overwrites every stretch that no file uses with zeros; "
       "without a terminal to ask on, pass --yes to run it\n"},
      {{"wipe", (fs::path(Image()).parent_path() / "none.gcm").string(), "--yes"}, "错误: 不能打开文件 "},
  };
  for (const Case& c : cases) {
    const CliResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << "a refusal goes to stderr whole";
  }
  EXPECT_TRUE(Bytes() == before);
}

TEST_F(ModifyCli, ReplaceDolAndApploader) {
  const std::string dol = Host("new.dol", std::string(4096, 'X'));
  auto r = Run({"replace-dol", Image(), dol});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(builder::ReadBytes(built_.path, built_.dolOffset, 4096), std::string(4096, 'X'));

  const std::string ldr = Host("new.ldr", std::string(111844, 'L'));
  r = Run({"replace-apploader", Image(), ldr});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "完成.\n");
  EXPECT_EQ(builder::ReadBytes(built_.path, 9280, 111844), std::string(111844, 'L'));
}

TEST_F(ModifyCli, RenameThenFindByTheNewName) {
  auto r = Run({"rename", Image(), "sub/b.txt", "c.md"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "完成.\n");
  r = Run({"rename", Image(), "テスト.bin", "あ.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  GCISO iso;
  ASSERT_TRUE(iso.Open(Image(), OpenMode::ReadOnly));
  const Toc toc = Toc::Read(iso);
  EXPECT_EQ(toc.FindByPath("sub/c.md"), built_.IndexOf("sub/b.txt"));
  EXPECT_EQ(toc.FindByPath("\x82\xa0.bin"), built_.IndexOf("\x83\x65\x83\x58\x83\x67.bin"));
}

TEST_F(ModifyCli, WipeWithYesPrintsTheWindowsLines) {
  const auto r = Run({"wipe", Image(), "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string tail = "-------------------------------------------\n合计: ";
  EXPECT_EQ(r.out.rfind("正在清除文件垃圾信息...\n完成, 清除", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  EXPECT_EQ(Bytes().back(), '\0');
  EXPECT_EQ(Run({"wipe", Image(), "--yes"}).out, r.out) << "a second run reports the same";
}

}  // namespace
}  // namespace vesper::testing
