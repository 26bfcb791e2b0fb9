// Replacing a file of the disc in place ("替换文件...").

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ModifyFixture.h"
#include "commands/ModifyTexts.h"
#include "commands/ReplaceCommands.h"

namespace vesper::testing {
namespace {

using builder::Node;
using commands::QuestionKind;
using commands::SelectedNode;
namespace texts = commands::texts;

const char* const kQuestion = "你想将旧的 TOC 文件大小 \n替换成新的吗? (你是想这么做, 是码?)";

builder::ImageSpec Spec() {
  builder::ImageSpec s;
  s.dol = std::string(3000, 'D');
  s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)}),
            Node::Sized("c.dat", 5000, 3)};
  s.gapBetweenFiles = 40;
  s.tailGap = 100;
  s.fillGaps = true;
  return s;
}

std::string Pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

struct ReplaceCase {
  const char* label;
  const char* path;
  std::size_t size;
  bool updateLength;
};

class ReplaceFileWrites : public ModifyTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceFileWrites, OverwritesTheExtentAndTheLengthOnlyOnYes) {
  const ReplaceCase c = GetParam();
  Build(Spec());
  const std::string before = ImageBytes();
  const auto& entry = Entry(c.path);
  const std::size_t index = built.IndexOf(c.path);
  const std::string data = Pattern(c.size, 'x');
  port.fileAnswers.push_back(HostFile("new.bin", data));
  port.yesNoAnswers.push_back(c.updateLength);

  commands::ReplaceFile1Click(port, session, Node(c.path));

  EXPECT_EQ(port.lines, std::vector<std::string>{"完成."});
  EXPECT_EQ(port.beeps, 0);
  ASSERT_EQ(port.dialogs.size(), 1u);
  EXPECT_EQ(port.dialogs[0].title, "选择文件...");
  EXPECT_EQ(port.dialogs[0].filterIndex, 2);
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0].text, kQuestion);
  EXPECT_EQ(port.questions[0].kind, QuestionKind::Information);

  std::string expected = before;
  expected.replace(entry.offset, entry.length, data + std::string(entry.length - c.size, '\0'));
  unsigned char length[4];
  WriteBe32(length, static_cast<std::uint32_t>(c.updateLength ? c.size : entry.length));
  expected.replace(static_cast<std::size_t>(EntryPosition(index)) + 8, 4, reinterpret_cast<const char*>(length), 4);
  const std::string after = ImageBytes();
  EXPECT_TRUE(after == expected) << "first differences at " << ::testing::PrintToString(Differences(after, expected));
  EXPECT_EQ(LengthField(index), c.updateLength ? c.size : entry.length);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReplaceFileWrites,
    ::testing::Values(ReplaceCase{"EqualYes", "a.bin", 1000, true}, ReplaceCase{"EqualNo", "a.bin", 1000, false},
                      ReplaceCase{"SmallerYes", "a.bin", 10, true}, ReplaceCase{"SmallerNo", "a.bin", 10, false},
                      ReplaceCase{"EmptyYes", "a.bin", 0, true}, ReplaceCase{"EmptyNo", "a.bin", 0, false},
                      ReplaceCase{"BlockAndOneInFolder", "sub/b.txt", 299, true},
                      ReplaceCase{"MoreThanOneBlock", "c.dat", 4097, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusalCase {
  const char* label;
  // Sets up the selection and the dialog's answer; gives the node and the expected lines.
  std::function<std::optional<SelectedNode>(ModifyTest&, ScriptedPort&, std::vector<std::string>&)> arrange;
  int beeps;
};

class ReplaceFileRefusals : public ModifyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReplaceFileRefusals, ReportAndLeaveTheImageAsItWas) {
  Build(Spec());
  const std::string before = ImageBytes();
  std::vector<std::string> expectedLines;
  const auto node = GetParam().arrange(*this, port, expectedLines);

  commands::ReplaceFile1Click(port, session, node);

  EXPECT_EQ(port.lines, expectedLines);
  EXPECT_EQ(port.beeps, GetParam().beeps);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_TRUE(port.fileAnswers.empty()) << "the dialog was not run";
  EXPECT_TRUE(ImageBytes() == before);
}

std::optional<SelectedNode> NodeOf(ModifyTest& t, const char* path) { return t.Node(path); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFileRefusals,
    ::testing::Values(
        RefusalCase{"Root",
                    [](ModifyTest&, ScriptedPort&, std::vector<std::string>& lines) -> std::optional<SelectedNode> {
                      lines = {"错误: 这不是一个文件!"};
                      return SelectedNode{"GCMRoot", 0};
                    },
                    1},
        RefusalCase{"Folder",
                    [](ModifyTest& t, ScriptedPort&, std::vector<std::string>& lines) {
                      lines = {"错误: This is not a file!"};
                      return NodeOf(t, "sub");
                    },
                    1},
        RefusalCase{"NothingSelected",
                    [](ModifyTest&, ScriptedPort&, std::vector<std::string>& lines) -> std::optional<SelectedNode> {
                      lines = {texts::kNothingSelected};
                      return std::nullopt;
                    },
                    1},
        RefusalCase{"DialogCancelled",
                    [](ModifyTest& t, ScriptedPort& p, std::vector<std::string>&) {
                      p.fileAnswers.push_back(std::nullopt);
                      return NodeOf(t, "a.bin");
                    },
                    0},
        RefusalCase{"HostMissing",
                    [](ModifyTest& t, ScriptedPort& p, std::vector<std::string>& lines) {
                      const std::string path = t.Missing();
                      p.fileAnswers.push_back(path);
                      lines = {"错误: 不能打开文件 " + path + "."};
                      return NodeOf(t, "a.bin");
                    },
                    1},
        RefusalCase{"HostIsAFolder",
                    [](ModifyTest& t, ScriptedPort& p, std::vector<std::string>& lines) {
                      const std::string path = std::filesystem::temp_directory_path().string();
                      p.fileAnswers.push_back(path);
                      lines = {"错误: 不能打开文件 " + path + "."};
                      return NodeOf(t, "a.bin");
                    },
                    1},
        RefusalCase{"HostLarger",
                    [](ModifyTest& t, ScriptedPort& p, std::vector<std::string>& lines) {
                      const std::string path = t.HostFile("big.bin", std::string(1001, 'b'));
                      p.fileAnswers.push_back(path);
                      lines = {"错误: " + path + "比原始文件更大.", "我不能以一个比较大的代替较小的文件。"};
                      return NodeOf(t, "a.bin");
                    },
                    1},
        RefusalCase{"HostIsTheImageThroughALink",
                    [](ModifyTest& t, ScriptedPort& p, std::vector<std::string>& lines) {
                      const auto link = t.Dir() / "link.gcm";
                      std::filesystem::create_symlink(t.built.path, link);
                      p.fileAnswers.push_back(link.string());
                      lines = {texts::HostIsTheImage(link.string())};
                      return NodeOf(t, "c.dat");
                    },
                    1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ModifyTest, ReplaceFileWithoutAnImageDoesNothingAtAll) {
  commands::ReplaceFile1Click(port, session, SelectedNode{"a.bin", 1});
  EXPECT_TRUE(port.events.empty());
}

TEST_F(ModifyTest, ReplaceFileReportsAFailedWriteInsteadOfDone) {
  Build(Spec(), OpenMode::ReadOnly);
  const std::string before = ImageBytes();
  port.fileAnswers.push_back(HostFile("new.bin", "tiny"));
  commands::ReplaceFile1Click(port, session, Node("a.bin"));
  EXPECT_EQ(port.lines, std::vector<std::string>{texts::kWriteFailed});
  EXPECT_EQ(port.beeps, 1);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_TRUE(ImageBytes() == before);
}

// Entries whose extent the table puts over the TOC or past the image's end are never written.
TEST_F(ModifyTest, ReplaceFileRefusesAnExtentOverSystemDataOrPastTheEnd) {
  Build(Spec());
  const std::size_t a = built.IndexOf("a.bin");
  struct Hostile {
    std::uint32_t offset;
    std::uint32_t length;
  };
  for (const Hostile h : {Hostile{built.tocOffset, 100}, Hostile{built.dolOffset + 8, 100}, Hostile{16, 100},
                          Hostile{static_cast<std::uint32_t>(built.imageSize) - 10, 1000}}) {
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(a)) + 4, h.offset);
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(a)) + 8, h.length);
    const std::string before = ImageBytes();
    port = ScriptedPort{};
    port.fileAnswers.push_back(HostFile("new.bin", "12345"));
    commands::ReplaceFile1Click(port, session, Node("a.bin"));
    EXPECT_EQ(port.lines, std::vector<std::string>{texts::TargetOutsideImage("a.bin")}) << h.offset;
    EXPECT_TRUE(ImageBytes() == before) << h.offset;
  }
}

}  // namespace
}  // namespace vesper::testing
