/*
 * Checks opening and closing an image, the exit question and the message of CreateKdx. The
 * commands work on a shared Session, which holds the image, its open flag and the dialog state,
 * and they talk to a scripted port that supplies queued answers and records events in order.
 * Opening succeeds just when no image is open, and a failed or cancelled attempt must leave the
 * session closed, so the tests look at the session as well as at the events.
 */
#include "commands/ImageCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ReadOnlyFile.h"
#include "support/ScriptedPort.h"
#include "support/TempDir.h"

namespace vesper::commands {
namespace {

namespace fs = std::filesystem;
using testing::ReadOnlyFile;
using testing::ScriptedPort;

class ImageCommandsTest : public ::testing::Test {
 protected:
  // Any regular file opens; the commands here read nothing of it but the disc's magic word.
  std::string MakeFile(const std::string& name, bool magic = true) {
    const fs::path p = dir_ / name;
    // The file is zeros apart from the four magic bytes at 0x1C to 0x1F. Without them it still
    // opens, but with an extra log line.
    std::string bytes(0x440, '\0');
    if (magic) bytes.replace(0x1C, 4, "\xC2\x33\x9F\x3D");
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  testing::TempDir dir_;
  ScriptedPort port_;
  Session session_;
};

TEST_F(ImageCommandsTest, OpenAsksWithTheOpenDialogAndLogsTheFullName) {
  const std::string image = MakeFile("a.gcm");
  session_.OpenDialog1.filterIndex = 3;  // left there by an earlier command
  session_.OpenDialog1.fileName = "/earlier/new.dol";
  port_.fileAnswers.push_back(image);

  EXPECT_TRUE(OpenGCIso(port_, session_));

  ASSERT_EQ(port_.dialogs.size(), 1u);
  EXPECT_EQ(port_.dialogs[0].kind, FileDialog::Kind::Open);
  EXPECT_EQ(port_.dialogs[0].title, "打开 GC-Iso");
  EXPECT_EQ(port_.dialogs[0].filterIndex, 1);
  EXPECT_EQ(port_.dialogs[0].fileName, "/earlier/new.dol");  // the name is not reset
  EXPECT_EQ(port_.lines, std::vector<std::string>{"文件" + image + " 打开."});
  EXPECT_EQ(port_.beeps, 0);
  EXPECT_TRUE(session_.IsoOpen);
  ASSERT_TRUE(session_.Iso);
  EXPECT_EQ(session_.Iso->FileName(), image);
}

TEST_F(ImageCommandsTest, OpenWhileOpenBeepsAndKeepsTheImageWithoutADialog) {
  port_.fileAnswers.push_back(MakeFile("a.gcm"));
  ASSERT_TRUE(OpenGCIso(port_, session_));
  // The address is kept to show that the refused calls leave the very same object in place, rather
  // than closing the image and opening it again.
  const GCISO* first = session_.Iso.get();
  port_.events.clear();
  // This answer must remain in the queue. Together with the dialog count of 1 it proves that the
  // refusal comes before the dialog.
  port_.fileAnswers.push_back(MakeFile("b.gcm"));

  EXPECT_FALSE(OpenGCIso(port_, session_));
  EXPECT_FALSE(OpenGCIsoPath(port_, session_, MakeFile("c.gcm")));

  const std::vector<std::string> refusal{"beep", "log:错误: 先关闭其它 GC-Iso!"};
  std::vector<std::string> expected = refusal;
  expected.insert(expected.end(), refusal.begin(), refusal.end());
  EXPECT_EQ(port_.events, expected);
  EXPECT_EQ(port_.dialogs.size(), 1u);
  EXPECT_EQ(port_.fileAnswers.size(), 1u);
  EXPECT_TRUE(session_.IsoOpen);
  EXPECT_EQ(session_.Iso.get(), first);
}

TEST_F(ImageCommandsTest, CancelledOpenDialogChangesNothing) {
  port_.fileAnswers.push_back(std::nullopt);
  EXPECT_FALSE(OpenGCIso(port_, session_));
  EXPECT_TRUE(port_.lines.empty());
  EXPECT_EQ(port_.beeps, 0);
  EXPECT_FALSE(session_.IsoOpen);
  EXPECT_FALSE(session_.Iso);
}

TEST_F(ImageCommandsTest, FilesThatCannotBeOpenedBeepAndAllowAnotherTryAtOnce) {
  const std::string readOnly = MakeFile("readonly.gcm");
  const std::string folder = (dir_ / "folder.gcm").string();
  fs::create_directory(folder);
  const std::string missing = (dir_ / "missing.gcm").string();
  // The guard has to live until the end of the test, as the file is meant to be read-only while
  // the loop runs. An image is opened for writing too, so a file that can merely be read is
  // refused.
  ReadOnlyFile guard(readOnly);
  if (!guard.Active()) GTEST_SKIP() << "cannot make a file read-only here";

  for (const std::string& path : {missing, readOnly, folder}) {
    SCOPED_TRACE(path);
    port_.events.clear();
    port_.fileAnswers.push_back(path);
    EXPECT_FALSE(OpenGCIso(port_, session_));
    EXPECT_EQ(port_.events, (std::vector<std::string>{"dialog:打开 GC-Iso", "beep",
                                                      "log:错误: 不能打开文件 " + path + "."}));
    EXPECT_FALSE(session_.IsoOpen);
    EXPECT_FALSE(session_.Iso);
  }
  // No close is needed in between: a failed open leaves nothing behind that would block the next
  // one.
  port_.fileAnswers.push_back(MakeFile("good.gcm"));
  EXPECT_TRUE(OpenGCIso(port_, session_));
}

TEST_F(ImageCommandsTest, OpenPathActsAsIfChosenInTheDialog) {
  const std::string image = MakeFile("arg.gcm");
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the first check, and
  // the result is held in a variable, so a failing check cannot leave later tests in the wrong
  // folder.
  fs::current_path(dir_.path());
  const bool opened = OpenGCIsoPath(port_, session_, "arg.gcm");
  fs::current_path(cwd);

  EXPECT_TRUE(opened);
  EXPECT_TRUE(port_.dialogs.empty());
  EXPECT_EQ(session_.OpenDialog1.title, "打开 GC-Iso");
  EXPECT_EQ(session_.OpenDialog1.filterIndex, 1);
  // The relative "arg.gcm" must be stored and logged as the full path.
  EXPECT_EQ(session_.OpenDialog1.fileName, image);
  EXPECT_EQ(port_.lines, std::vector<std::string>{"文件" + image + " 打开."});

  // A second port and session are needed because session_ now has an image open and would refuse
  // before looking at the path.
  ScriptedPort other;
  Session fresh;
  const std::string missing = (dir_ / "none.gcm").string();
  EXPECT_FALSE(OpenGCIsoPath(other, fresh, missing));
  EXPECT_EQ(other.events, (std::vector<std::string>{"beep", "log:错误: 不能打开文件 " + missing + "."}));
}

TEST_F(ImageCommandsTest, AFileWithoutTheMagicWordOpensWithALineSayingSo) {
  const std::string image = MakeFile("picture.png", false);
  EXPECT_TRUE(OpenGCIsoPath(port_, session_, image));
  EXPECT_TRUE(session_.IsoOpen);
  EXPECT_EQ(port_.lines, (std::vector<std::string>{"文件" + image + " 打开.", kNotGameCubeLine}));
  EXPECT_EQ(port_.beeps, 0);
}

TEST_F(ImageCommandsTest, CloseClearsThePanelsLogsAndReleasesTheImage) {
  std::vector<std::string> order;
  // Recording the flag inside the callback proves the order: the panels are cleared while the
  // image is still open, and it is released afterwards.
  const auto clear = [&] { order.push_back("clear, image still open: " + std::to_string(session_.IsoOpen)); };

  EXPECT_FALSE(CloseGCIso(port_, session_, clear));  // nothing open: silent
  EXPECT_TRUE(port_.events.empty());
  EXPECT_TRUE(order.empty());

  port_.fileAnswers.push_back(MakeFile("a.gcm"));
  ASSERT_TRUE(OpenGCIso(port_, session_));
  // Set by hand, so that the check below shows closing resets it.
  session_.BannerLoaded = true;
  port_.events.clear();
  EXPECT_TRUE(CloseGCIso(port_, session_, clear));
  EXPECT_EQ(order, std::vector<std::string>{"clear, image still open: 1"});
  EXPECT_EQ(port_.events, std::vector<std::string>{"log:GC-Iso 已经关闭."});
  EXPECT_FALSE(session_.IsoOpen);
  EXPECT_FALSE(session_.Iso);
  EXPECT_FALSE(session_.BannerLoaded);

  const std::string second = MakeFile("b.gcm");
  port_.fileAnswers.push_back(second);
  EXPECT_TRUE(OpenGCIso(port_, session_));
  EXPECT_EQ(session_.Iso->FileName(), second);
}

TEST_F(ImageCommandsTest, ExitAsksAWarningQuestionAndKdxOnlyShowsItsMessage) {
  // The answers are used in order, so the first call returns false and the second true.
  port_.yesNoAnswers = {false, true};
  EXPECT_FALSE(ConfirmExit(port_));
  EXPECT_TRUE(ConfirmExit(port_));
  ASSERT_EQ(port_.questions.size(), 2u);
  EXPECT_EQ(port_.questions[0].text, "退出 Vesper?");
  EXPECT_EQ(port_.questions[0].kind, QuestionKind::Warning);

  port_.events.clear();
  CreateKdx(port_);
  EXPECT_EQ(port_.events, std::vector<std::string>{"message:立即输出.."});
  EXPECT_TRUE(port_.lines.empty());
}

}  // namespace
}  // namespace vesper::commands
