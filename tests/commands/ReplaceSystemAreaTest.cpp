// Replacing the DOL ("替换 DOL...") and the apploader ("替换 Apploader...") in place.

#include <gtest/gtest.h>

#include <cerrno>

#include "ModifyFixture.h"
#include "commands/ModifyTexts.h"
#include "commands/ReplaceCommands.h"
#include "core/Layout.h"

namespace vesper::testing {
namespace {

using builder::Node;
namespace texts = commands::texts;

// Checks the two commands that overwrite system areas, each by a scripted file dialog and a
// comparison of the whole image before and after. The DOL may take the room from its offset up to
// the TOC, and what it leaves over becomes zeros. The apploader area has a fixed place and takes a
// file of one exact size. Damage, a cancelled dialog, an unusable host file and a failed write
// must leave each byte as it was.
constexpr std::size_t kRoom = 4096;
// Spelled out here instead of taken from layout, so a changed constant there makes these tests
// fail. The area ends at 9280 + 111844 = 121124.
constexpr std::size_t kApploaderSize = 111844;
constexpr std::size_t kApploaderOffset = 9280;

// The DOL has 3000 bytes in a room of 4096. The limit for a new one is the room, so a DOL larger
// than the old one is accepted.
builder::ImageSpec Desc() {
  builder::ImageSpec s;
  s.dol = std::string(3000, 'D');
  s.dolRoom = kRoom;
  s.apploader = std::string(0x20 - 11, '\0') + std::string(5000, 'A');  // after a header of zeros
  s.root = {Node::Sized("a.bin", 1000, 1)};
  s.fillGaps = true;
  return s;
}

// The values run from 1 to 251 and are never zero, so padding can't be mistaken for data. The
// period of 251 doesn't divide a power of two: byte 4096 is 81 where byte 0 is 1, so a block
// copied twice or out of place shows.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + i % 251);
  return s;
}

class ReplaceDol : public ModifyTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReplaceDol, FillsTheRoomWithTheFileAndZeros) {
  Build(Desc());
  // The expected image below replaces exactly kRoom bytes, which is right only if the builder left
  // that distance between the DOL and the TOC.
  ASSERT_EQ(built.tocOffset - built.dolOffset, kRoom);
  const std::string before = ImageBytes();
  const std::string dol = Pattern(GetParam());
  port.fileAnswers.push_back(HostFile("new.dol", dol));

  commands::ReplaceDOL1Click(port, session);

  ASSERT_EQ(port.dialogs.size(), 1u);
  EXPECT_EQ(port.dialogs[0].title, "选择一个新的 DOL 文件.");
  EXPECT_EQ(port.dialogs[0].filterIndex, 3);
  EXPECT_EQ(port.lines, std::vector<std::string>{"完成."});
  EXPECT_EQ(port.beeps, 0);
  std::string expected = before;
  // A file of 100 bytes is followed by 3996 zeros, so nothing of the old DOL stays behind it.
  expected.replace(built.dolOffset, kRoom, dol + std::string(kRoom - dol.size(), '\0'));
  EXPECT_TRUE(ImageBytes() == expected) << ::testing::PrintToString(Differences(ImageBytes(), expected));
}

// Full room, one byte short of it, a small file, and an empty one, which clears the whole room and
// still counts as done.
INSTANTIATE_TEST_SUITE_P(Sizes, ReplaceDol, ::testing::Values(kRoom, kRoom - 1, 100, 0));

TEST_F(ModifyTest, ReplaceDolRefusesAFileLargerThanTheRoom) {
  Build(Desc());
  const std::string before = ImageBytes();
  // 4097 bytes are one too many: the last would land on the first byte of the TOC.
  const std::string path = HostFile("big.dol", Pattern(kRoom + 1));
  port.fileAnswers.push_back(path);
  commands::ReplaceDOL1Click(port, session);
  EXPECT_EQ(port.lines,
            (std::vector<std::string>{"错误: " + path + "比原始文件更大.", "我不能以一个比较大的代替较小的文件。"}));
  EXPECT_EQ(port.beeps, 1);
  EXPECT_TRUE(ImageBytes() == before);
}

class ReplaceApploader : public ModifyTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReplaceApploader, TakesExactly111844Bytes) {
  Build(Desc());
  const std::string before = ImageBytes();
  const std::string data = Pattern(GetParam());
  const std::string path = HostFile("new.ldr", data);
  port.fileAnswers.push_back(path);

  commands::ReplaceApploader1Click(port, session);

  ASSERT_EQ(port.dialogs.size(), 1u);
  EXPECT_EQ(port.dialogs[0].title, "选择新的 Apploader 文件...");
  EXPECT_EQ(port.dialogs[0].filterIndex, 4);
  // There is no padding here as with the DOL: a file one byte short is refused just like one that
  // is a byte too long.
  if (GetParam() == kApploaderSize) {
    EXPECT_EQ(port.lines, std::vector<std::string>{"完成."});
    std::string expected = before;
    expected.replace(kApploaderOffset, kApploaderSize, data);
    EXPECT_TRUE(ImageBytes() == expected);
  } else {
    // One refusal spread over two lines, so there is still a single beep.
    EXPECT_EQ(port.lines, (std::vector<std::string>{"错误: " + path + " 一个 Apploader 应该是 111844 bytes",
                                                    "的大小. 至少这是任天堂说的."}));
    EXPECT_EQ(port.beeps, 1);
    EXPECT_TRUE(ImageBytes() == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplaceApploader,
                         ::testing::Values(kApploaderSize - 1, kApploaderSize, kApploaderSize + 1));

// The three replace commands word their open failures differently.
TEST_F(ModifyTest, ReplaceCommandsHaveTheirOwnOpenFailureLines) {
  Build(Desc());
  const std::string before = ImageBytes();
  const std::string path = Missing();
  // The same missing path answers three dialogs, and the lines are expected in the order of the
  // calls. The DOL's line is English and the apploader's has no space before the path; both are
  // matched as they stand.
  port.fileAnswers = {path, path, path};
  commands::ReplaceDOL1Click(port, session);
  commands::ReplaceApploader1Click(port, session);
  commands::ReplaceFile1Click(port, session, Node("a.bin"));
  EXPECT_EQ(port.lines,
            (std::vector<std::string>{"Error: Could not open file " + path + ".", "错误: 不能打开文件" + path + ".",
                                      "错误: 不能打开文件 " + path + "."}));
  EXPECT_EQ(port.beeps, 3);
  EXPECT_TRUE(ImageBytes() == before);
}

// Having no image is an error with a line and a beep, while leaving the dialog is the user's
// choice and gives neither.
TEST_F(ModifyTest, ReplaceSystemAreasNeedAnImageAndStopSilentlyOnCancel) {
  commands::ReplaceDOL1Click(port, session);
  commands::ReplaceApploader1Click(port, session);
  EXPECT_EQ(port.lines, (std::vector<std::string>{texts::kOpenAnImageFirst, texts::kOpenAnImageFirst}));
  EXPECT_EQ(port.beeps, 2);

  Build(Desc());
  const std::string before = ImageBytes();
  port = ScriptedPort{};
  port.fileAnswers = {std::nullopt, std::nullopt};
  commands::ReplaceDOL1Click(port, session);
  commands::ReplaceApploader1Click(port, session);
  EXPECT_TRUE(port.lines.empty());
  EXPECT_EQ(port.beeps, 0);
  EXPECT_TRUE(ImageBytes() == before);
}

TEST_F(ModifyTest, ReplaceSystemAreasRefuseTheImageItselfAndReportFailedWrites) {
  Build(Desc(), OpenMode::ReadOnly);
  const std::string before = ImageBytes();
  // The answers are used up in this order, one per command. The image is longer than the DOL room,
  // so its own line shows that identity is checked before size. The apploader file needs its exact
  // size, or the command would stop before the write that is to fail with EBADF.
  port.fileAnswers = {built.path.string(), HostFile("new.dol", "dol"), HostFile("new.ldr", Pattern(kApploaderSize))};
  commands::ReplaceDOL1Click(port, session);
  commands::ReplaceDOL1Click(port, session);
  commands::ReplaceApploader1Click(port, session);
  EXPECT_EQ(port.lines, (std::vector<std::string>{texts::HostIsTheImage(built.path.string()), texts::WriteFailed(EBADF),
                                                  texts::WriteFailed(EBADF)}));
  EXPECT_EQ(port.beeps, 3);
  EXPECT_TRUE(ImageBytes() == before);
}

// A header that puts the DOL room over the disc header, or the TOC over the apploader area,
// is damage: refused before the dialog instead of zeroing system data.
TEST_F(ModifyTest, ReplaceSystemAreasRefuseAreasOverSystemData) {
  Build(Desc());
  // Patched behind the open session, so the command has to look at the header on disk when it is
  // called.
  builder::PatchBe32(built.path, layout::kDolOffsetField, 0x100);
  std::string before = ImageBytes();
  port.fileAnswers = {HostFile("new.dol", "dol")};
  commands::ReplaceDOL1Click(port, session);
  ASSERT_EQ(port.lines.size(), 1u);
  EXPECT_EQ(port.lines[0].rfind("错误: 这个 GC-Iso 已损坏 (DOL 偏移 0x100 在系统区内", 0), 0u) << port.lines[0];
  EXPECT_TRUE(ImageBytes() == before);

  // 0x3000 is 12288, inside the apploader area from 9280 to 121124. The DOL offset of 0x100 is
  // still in place, so the image now has two faults, and the expected text stops at the bracket
  // without saying which is named.
  builder::PatchBe32(built.path, layout::kTocOffsetField, 0x3000);
  before = ImageBytes();
  port = ScriptedPort{};
  port.fileAnswers = {HostFile("new.ldr", Pattern(kApploaderSize))};
  commands::ReplaceApploader1Click(port, session);
  ASSERT_EQ(port.lines.size(), 1u);
  EXPECT_EQ(port.lines[0].rfind("错误: 这个 GC-Iso 已损坏 (", 0), 0u) << port.lines[0];
  EXPECT_TRUE(port.dialogs.empty());
  EXPECT_TRUE(ImageBytes() == before);
}

}  // namespace
}  // namespace vesper::testing
