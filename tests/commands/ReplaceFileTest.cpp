// Replacing a file of the disc in place ("替换文件...").

#include <gtest/gtest.h>

#include <filesystem>

#include "ModifyFixture.h"
#include "commands/ModifyTexts.h"
#include "commands/ReplaceCommands.h"

namespace vesper::testing {
namespace {

using builder::Node;
using commands::QuestionKind;
using commands::SelectedNode;
namespace texts = commands::texts;

// Drives ReplaceFile1Click through a scripted port: a test builds an image, queues the host path
// in fileAnswers and the reply in yesNoAnswers, runs the command and then compares the image bytes
// on disk with those read before. A successful run is checked against an expected image made by
// hand from the old bytes, a refused one against the old bytes themselves. The answers have to be
// queued before the call, since the command asks while it runs. The text below is asked after the
// data is written and decides whether the entry's length field changes.
const char* const kQuestion = "你想将旧的 TOC 文件大小 \n替换成新的吗? (你是想这么做, 是码?)";

// The gaps, 40 bytes between files and 100 at the tail, are filled, so zeros padded beyond an
// extent would differ from what stood there.
builder::ImageSpec Desc() {
  builder::ImageSpec s;
  s.dol = std::string(3000, 'D');
  s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)}),
            Node::Sized("c.dat", 5000, 3)};
  s.gapBetweenFiles = 40;
  s.tailGap = 100;
  s.fillGaps = true;
  return s;
}

// Byte i is seed + 7 * i, cut to eight bits: from 'x' (120) the bytes run 120, 127, 134 and so on.
// As 7 is odd, the sequence takes 256 bytes to repeat.
std::string Pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// The size may not exceed the entry's length: the test pads with entry.length - size zeros, and
// that unsigned difference would wrap around. updateLength is both the answer given to the
// question and the choice of the length expected afterwards.
struct ReplaceCase {
  const char* label;
  const char* path;
  std::size_t size;
  bool updateLength;
};

class ReplaceFileWrites : public ModifyTest, public ::testing::WithParamInterface<ReplaceCase> {};

// The extent is overwritten and padded whatever the answer is; the answer settles just the length
// field. Comparing the whole image also proves that the neighbours, the gaps and the other entries
// kept their bytes.
TEST_P(ReplaceFileWrites, OverwritesTheExtentAndTheLengthOnlyOnYes) {
  const ReplaceCase c = GetParam();
  Build(Desc());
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
  // The question comes even when the new file has the old size, as the two Equal cases show.
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0].text, kQuestion);
  EXPECT_EQ(port.questions[0].kind, QuestionKind::Information);

  std::string expected = before;
  // For 10 bytes over the 1000 of a.bin this puts 10 data bytes and 990 zeros. The replacement is
  // as long as what it replaces, so the positions used below stay valid.
  expected.replace(entry.offset, entry.length, data + std::string(entry.length - c.size, '\0'));
  unsigned char length[4];
  WriteBe32(length, static_cast<std::uint32_t>(c.updateLength ? c.size : entry.length));
  // A table entry is 12 bytes with the length big-endian in its last four, hence + 8. After a No
  // the old length is put back over itself and the field is expected unchanged.
  expected.replace(static_cast<std::size_t>(EntryPosition(index)) + 8, 4, reinterpret_cast<const char*>(length), 4);
  const std::string after = ImageBytes();
  EXPECT_TRUE(after == expected) << "first differences at " << ::testing::PrintToString(Differences(after, expected));
  EXPECT_EQ(LengthField(index), c.updateLength ? c.size : entry.length);
}

// The sizes sit on the edges: 1000 of 1000 needs no padding, 299 of 300 needs a single zero, 4097
// is one more than 4096 and leaves 903 zeros of 5000, and an empty file turns the whole extent
// into zeros.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReplaceFileWrites,
    ::testing::Values(ReplaceCase{"EqualYes", "a.bin", 1000, true}, ReplaceCase{"EqualNo", "a.bin", 1000, false},
                      ReplaceCase{"SmallerYes", "a.bin", 10, true}, ReplaceCase{"SmallerNo", "a.bin", 10, false},
                      ReplaceCase{"EmptyYes", "a.bin", 0, true}, ReplaceCase{"EmptyNo", "a.bin", 0, false},
                      ReplaceCase{"BlockAndOneInFolder", "sub/b.txt", 299, true},
                      ReplaceCase{"MoreThanOneBlock", "c.dat", 4097, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ModifyTest, ReplaceFileRefusalsLeaveTheImageAsItWas) {
  Build(Desc());
  const std::string before = ImageBytes();
  const std::string missing = Missing();
  const std::string folder = Dir().string();
  const std::string larger = HostFile("big.bin", std::string(1001, 'b'));
  const std::string link = (Dir() / "link.gcm").string();
  std::filesystem::create_symlink(built.path, link);
  // The number of answers is also the number of dialogs expected, so an empty list says that the
  // refusal must come before the dialog opens.
  struct Case {
    const char* label;
    std::optional<SelectedNode> node;
    std::vector<std::optional<std::string>> answers;  // of the open dialog; nullopt: cancel
    std::vector<std::string> lines;
    int beeps;
  };
  // The wording differs between the root and a folder, so the lines are matched exactly. The
  // larger host has 1001 bytes against 1000. In the last case the image is itself longer than the
  // 5000 bytes of c.dat, yet the line names the identity and no question follows, so that check
  // has to come before the one for size.
  const std::vector<Case> cases = {
      {"root", SelectedNode{"GCMRoot", 0}, {}, {"错误: 这不是一个文件!"}, 1},
      {"folder", Node("sub"), {}, {"错误: This is not a file!"}, 1},
      {"nothing selected", std::nullopt, {}, {texts::kNothingSelected}, 1},
      {"dialog cancelled", Node("a.bin"), {std::nullopt}, {}, 0},
      {"host missing", Node("a.bin"), {missing}, {"错误: 不能打开文件 " + missing + "."}, 1},
      {"host is a folder", Node("a.bin"), {folder}, {"错误: 不能打开文件 " + folder + "."}, 1},
      {"host larger",
       Node("a.bin"),
       {larger},
       {"错误: " + larger + "比原始文件更大.", "我不能以一个比较大的代替较小的文件。"},
       1},
      {"host is the image through a link", Node("c.dat"), {link}, {texts::HostIsTheImage(link)}, 1},
  };
  for (const Case& c : cases) {
    // A fresh port makes the lines, beeps and dialogs count per case. The image is not rebuilt, so
    // each case relies on the one before having left it alone.
    port = ScriptedPort{};
    port.fileAnswers.assign(c.answers.begin(), c.answers.end());
    port.yesNoAnswers = {false};  // a larger file is offered a move into free space: No
    commands::ReplaceFile1Click(port, session, c.node);
    EXPECT_EQ(port.lines, c.lines) << c.label;
    EXPECT_EQ(port.beeps, c.beeps) << c.label;
    EXPECT_EQ(port.dialogs.size(), c.answers.size()) << c.label;
    if (std::string(c.label) == "host larger") {
      ASSERT_EQ(port.questions.size(), 1u);
      EXPECT_EQ(port.questions[0].text, commands::kRelocateQuestion);
    } else {
      EXPECT_TRUE(port.questions.empty()) << c.label;
    }
    EXPECT_TRUE(ImageBytes() == before) << c.label;
  }
}

// No image is built here. Unlike the DOL and apploader commands, which print a line and beep in
// this state, this one stays silent.
TEST_F(ModifyTest, ReplaceFileWithoutAnImageDoesNothingAtAll) {
  commands::ReplaceFile1Click(port, session, SelectedNode{"a.bin", 1});
  EXPECT_TRUE(port.events.empty());
}

// The host file can be read but the image is open for reading only, so the failure comes at the
// write. The length question must not follow, or the table could be changed for data that never
// arrived.
TEST_F(ModifyTest, ReplaceFileReportsAFailedWriteInsteadOfDone) {
  Build(Desc(), OpenMode::ReadOnly);
  const std::string before = ImageBytes();
  port.fileAnswers.push_back(HostFile("new.bin", "tiny"));
  commands::ReplaceFile1Click(port, session, Node("a.bin"));
  EXPECT_EQ(port.lines, std::vector<std::string>{texts::kWriteFailed});
  EXPECT_EQ(port.beeps, 1);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_TRUE(ImageBytes() == before);
}

// Entries whose extent the table puts over the TOC or past the image's end are never written:
// the image is damaged, and the refusal names the file.
TEST_F(ModifyTest, ReplaceFileRefusesAnExtentOverSystemDataOrPastTheEnd) {
  Build(Desc());
  const std::size_t a = built.IndexOf("a.bin");
  struct Hostile {
    std::uint32_t offset;
    std::uint32_t length;
  };
  // In turn: the start of the TOC, 8 bytes into the DOL, the disc header at 16, and 10 bytes
  // before the image's end with a length of 1000, which runs 990 bytes past it.
  for (const Hostile h : {Hostile{built.tocOffset, 100}, Hostile{built.dolOffset + 8, 100}, Hostile{16, 100},
                          Hostile{static_cast<std::uint32_t>(built.imageSize) - 10, 1000}}) {
    // Both fields are patched on disk without reopening the session, so the refusal depends on the
    // command seeing the table as it is now. Each round overwrites both fields, which is why no
    // rebuild is needed.
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(a)) + 4, h.offset);
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(a)) + 8, h.length);
    // Read after the patches, which are changes to the image themselves.
    const std::string before = ImageBytes();
    port = ScriptedPort{};
    port.fileAnswers.push_back(HostFile("new.bin", "12345"));
    commands::ReplaceFile1Click(port, session, Node("a.bin"));
    ASSERT_EQ(port.lines.size(), 1u) << h.offset;
    EXPECT_EQ(port.lines[0].rfind("错误: 这个 GC-Iso 已损坏 (a.bin 的数据", 0), 0u) << port.lines[0];
    EXPECT_TRUE(port.dialogs.empty()) << "refused before the dialog";
    EXPECT_TRUE(ImageBytes() == before) << h.offset;
  }
}

// Two entries on the very same bytes are legal (check notes them). Replacing one in place would
// change the other too: refused, and only moved into free space when the user agrees.
TEST_F(ModifyTest, ReplacingOneOfTwoEntriesOnTheSameBytesLeavesTheTwinAlone) {
  for (const bool relocate : {false, true}) {
    SCOPED_TRACE(relocate);
    Build(Desc());
    const auto& a = Entry("a.bin");
    const std::size_t c = built.IndexOf("c.dat");
    // c.dat gets the offset and length of a.bin, so both entries cover the same 1000 bytes.
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(c)) + 4, a.offset);
    builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(c)) + 8, a.length);
    Reopen();
    const std::string before = ImageBytes();
    const std::string twinBytes = before.substr(a.offset, a.length);
    port = ScriptedPort{};
    // 100 bytes would fit into the 1000, so the question below is due to the shared data and not
    // to the size.
    port.fileAnswers.push_back(HostFile("new.bin", Pattern(100, 'n')));
    port.yesNoAnswers.push_back(relocate);

    commands::ReplaceFile1Click(port, session, Node("a.bin"));

    ASSERT_FALSE(port.lines.empty());
    EXPECT_EQ(port.lines[0], "错误: a.bin 和 c.dat 共用数据, 替换会改变两个文件.");
    ASSERT_EQ(port.questions.size(), 1u);
    EXPECT_EQ(port.questions[0].text, commands::kRelocateQuestion);
    const std::string after = ImageBytes();
    // The twin's entry and bytes, read from the file itself, are as they were.
    EXPECT_EQ(builder::ReadBytes(built.path, static_cast<std::uint64_t>(EntryPosition(c)) + 4, 8),
              before.substr(static_cast<std::size_t>(EntryPosition(c)) + 4, 8));
    EXPECT_EQ(after.substr(a.offset, a.length), twinBytes);
    if (!relocate) {
      EXPECT_TRUE(after == before);
      continue;
    }
    EXPECT_EQ(port.lines.back(), "完成.");
    // The new place is taken from the table on disk and the data is read there, which proves that
    // the entry and the moved bytes agree. The length becomes 100 with no second question.
    const std::size_t entry = static_cast<std::size_t>(EntryPosition(built.IndexOf("a.bin")));
    const std::uint32_t offset = ReadBe32(reinterpret_cast<const unsigned char*>(after.data() + entry + 4));
    EXPECT_EQ(LengthField(built.IndexOf("a.bin")), 100u);
    EXPECT_NE(offset, a.offset);
    EXPECT_EQ(after.substr(offset, 100), Pattern(100, 'n'));
  }
}

}  // namespace
}  // namespace vesper::testing
