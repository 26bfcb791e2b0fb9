// The File menu, the KDX item and the information panel, driven through the window's menus.

#include <QRegularExpression>

#include "support/ReadOnlyFile.h"
#include "ui/WindowFixture.h"

namespace vesper::ui::test {
namespace {

using builder::ImageSpec;
using builder::Node;

// Puts one file directly under the root, so the last row of the window's listing is that file.
// Giving each image its own game name and file name lets a test tell from either the panel or the
// tree which image is shown.
ImageSpec SmallSpec(const std::string& gameName, const std::string& fileName) {
  ImageSpec desc;
  desc.gameName = gameName;
  desc.root = {Node::File(fileName, "data")};
  return desc;
}

// Copies the form's own pointers, so the result is valid only while the form lives.
std::vector<QLineEdit*> InfoBoxes(TForm1& form) {
  return {form.Edit1, form.Edit2, form.Edit3, form.Edit4, form.Edit5, form.Edit6};
}

class OpenCloseTest : public WindowTest {};

TEST_F(OpenCloseTest, OpenFillsTheInformationPanelAndTheTree) {
  ImageSpec desc;
  desc.gameCode = "GVSE";
  desc.makerCode = "8P";
  desc.gameName = "Evening Star";
  desc.date = "2026/12/15";
  // With the root this makes 151 entries; at 12 bytes each they take 1812 bytes before any name,
  // well over the 1000 asserted below.
  for (int i = 0; i < 150; ++i) desc.root.push_back(Node::File("file" + std::to_string(i) + ".bin", "x"));
  const auto image = Build("star.gcm", desc);
  ASSERT_GE(image.tocSize, 1000u);  // enough digits for a separator to show, if one crept in

  Open(image.path.string());

  ASSERT_EQ(port_.dialogs.size(), 1u);
  EXPECT_EQ(port_.dialogs[0].title, "打开 GC-Iso");
  EXPECT_EQ(port_.dialogs[0].filterIndex, 1);
  const std::string opened = "文件" + image.path.string() + " 打开.";
  EXPECT_EQ(port_.lines, std::vector<std::string>{opened});
  EXPECT_EQ(StatusLog(), QStringList{QString::fromStdString(opened)});
  EXPECT_TRUE(form_->IsoOpen());

  EXPECT_EQ(form_->Edit1->text(), "Evening Star");
  EXPECT_EQ(form_->Edit2->text(), "DOL-GVSE-USA");
  EXPECT_EQ(form_->Edit3->text(), "USA/NTSC");
  // The maker code is shown as its two characters behind 0x, not converted to hexadecimal.
  EXPECT_EQ(form_->Edit4->text(), "0x8P");
  EXPECT_EQ(form_->Edit5->text(), "2026/12/15");
  EXPECT_TRUE(QRegularExpression("^[0-9]+$").match(form_->Edit6->text()).hasMatch()) << form_->Edit6->text().toStdString();
  EXPECT_EQ(form_->Edit6->text(), QString::number(image.tocSize));
  EXPECT_EQ(form_->TreeModel().NodeCount(), 151u);
}

TEST_F(OpenCloseTest, OpenWhileOpenIsRefusedWithoutADialogAndChangesNothing) {
  const auto first = Build("a.gcm", SmallSpec("First", "a.bin"));
  const auto second = Build("b.gcm", SmallSpec("Second", "b.bin"));
  Open(first.path.string());
  // The first open left its own events; without this the exact comparison below would include
  // them.
  port_.events.clear();

  port_.fileAnswers.push_back(second.path.string());
  form_->OpenGCIso1->trigger();

  EXPECT_EQ(port_.events, (std::vector<std::string>{"beep", "log:错误: 先关闭其它 GC-Iso!"}));
  EXPECT_EQ(port_.fileAnswers.size(), 1u);  // the dialog was not shown
  EXPECT_EQ(form_->Edit1->text(), "First");
  EXPECT_EQ(Listing().back().first, "a.bin");
  EXPECT_EQ(form_->GetIso()->FileName(), first.path.string());
}

TEST_F(OpenCloseTest, CancelledOpenLeavesTheWindowEmptyAndSilent) {
  port_.fileAnswers.push_back(std::nullopt);
  form_->OpenGCIso1->trigger();
  // One dialog was shown, so the silence checked below follows a real cancel and not a command
  // that never ran.
  EXPECT_EQ(port_.dialogs.size(), 1u);
  EXPECT_TRUE(port_.lines.empty());
  EXPECT_EQ(port_.beeps, 0);
  EXPECT_TRUE(StatusLog().isEmpty());
  EXPECT_FALSE(form_->IsoOpen());
  EXPECT_EQ(form_->TreeModel().NodeCount(), 0u);
}

TEST_F(OpenCloseTest, MissingAndReadOnlyImagesAreRefusedAndAnotherOpenFollowsAtOnce) {
  const auto readOnly = Build("readonly.gcm", SmallSpec("Locked", "r.bin"));
  const auto good = Build("good.gcm", SmallSpec("Good", "g.bin"));
  testing::ReadOnlyFile guard(readOnly.path);
  // Where the file stays writable the open would succeed, and there would be no refusal to test.
  if (!guard.Active()) GTEST_SKIP() << "cannot make a file read-only here";

  for (const std::string& path : {Path("missing.gcm"), readOnly.path.string()}) {
    SCOPED_TRACE(path);
    port_.events.clear();
    Open(path);
    // The dialog comes first here, unlike the refusal while an image is open, because the failure
    // only appears once a path is chosen.
    EXPECT_EQ(port_.events, (std::vector<std::string>{"dialog:打开 GC-Iso", "beep",
                                                      "log:错误: 不能打开文件 " + path + "."}));
    EXPECT_FALSE(form_->IsoOpen());
    for (QLineEdit* box : InfoBoxes(*form_)) EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(form_->TreeModel().NodeCount(), 0u);
  }
  // No close comes before this open: a refused image must not count as open, or this one would be
  // turned away too.
  Open(good.path.string());
  EXPECT_TRUE(form_->IsoOpen());
  EXPECT_EQ(form_->Edit1->text(), "Good");
}

TEST_F(OpenCloseTest, OpenCloseOpenShowsTheSecondImageAndLogsEveryStep) {
  const auto first = Build("a.gcm", SmallSpec("First", "a.bin"));
  const auto second = Build("b.gcm", SmallSpec("Second", "b.bin"));
  Open(first.path.string());

  form_->CloseGCIso1->trigger();
  EXPECT_FALSE(form_->IsoOpen());
  EXPECT_EQ(form_->GetIso(), nullptr);
  for (QLineEdit* box : InfoBoxes(*form_)) EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(form_->TreeModel().NodeCount(), 0u);

  Open(second.path.string());
  EXPECT_EQ(form_->Edit1->text(), "Second");
  // Comparing the whole listing, not just its last row, would also reveal a node left over from
  // the first image.
  EXPECT_EQ(Listing(), (std::vector<std::pair<std::string, std::size_t>>{{"GCMRoot", 0}, {"b.bin", 1}}));
  const QStringList expected{QString::fromStdString("文件" + first.path.string() + " 打开."), "GC-Iso 已经关闭.",
                             QString::fromStdString("文件" + second.path.string() + " 打开.")};
  // Closing empties the panel and the tree but keeps the log, so the lines of both images stand in
  // order.
  EXPECT_EQ(StatusLog(), expected);
  EXPECT_EQ(port_.beeps, 0);
}

TEST_F(OpenCloseTest, CloseWithNothingOpenSaysNothing) {
  form_->CloseGCIso1->trigger();
  // Dialogs, beeps, log lines and messages all enter this list, so one check covers them.
  EXPECT_TRUE(port_.events.empty());
  EXPECT_TRUE(StatusLog().isEmpty());
}

TEST_F(OpenCloseTest, ExitAsksAndOnlyYesClosesTheWindow) {
  const auto image = Build("a.gcm", SmallSpec("Stay", "a.bin"));
  // A widget that was never shown is not visible, so without this the final check would pass even
  // if Exit did nothing.
  form_->show();
  Open(image.path.string());

  port_.yesNoAnswers.push_back(false);
  form_->Exit1->trigger();
  ASSERT_EQ(port_.questions.size(), 1u);
  EXPECT_EQ(port_.questions[0].text, "退出 Vesper?");
  EXPECT_EQ(port_.questions[0].kind, commands::QuestionKind::Warning);
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->IsoOpen());

  // The image is still open at this point: leaving does not require closing it first.
  port_.yesNoAnswers.push_back(true);
  form_->Exit1->trigger();
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(OpenCloseTest, KdxOnlyShowsItsMessageWithOrWithoutAnImage) {
  const auto image = Build("a.gcm", SmallSpec("Kdx", "a.bin"));
  form_->CreateKDXwithaDOLFile1->trigger();
  Open(image.path.string());
  // Clears only the events; the messages keep both entries, one from before the open and one from
  // after.
  port_.events.clear();
  form_->CreateKDXwithaDOLFile1->trigger();

  EXPECT_EQ(port_.messages, (std::vector<std::string>{"立即输出..", "立即输出.."}));
  EXPECT_EQ(port_.events, std::vector<std::string>{"message:立即输出.."});
  EXPECT_EQ(port_.dialogs.size(), 1u);  // the open's own
  EXPECT_EQ(StatusLog().size(), 1);
}

TEST_F(OpenCloseTest, DiscTextsAreShownInTheDiscsCodePage) {
  ImageSpec japanese;
  japanese.gameCode = "GVSJ";
  japanese.gameName = "\x83\x5e\x83\x43\x83\x67\x83\x8b";  // タイトル in Shift-JIS
  // A hex escape takes in every hex digit that follows it. The dot ends \x67 here; a letter from a
  // to f in its place would be read as part of the number.
  japanese.root = {Node::File("\x83\x65\x83\x58\x83\x67.bin", "x")};
  ImageSpec western;
  western.gameName = "Caf\xe9";
  western.root = {Node::File("caf\xe9.txt", "x")};
  const struct {
    ImageSpec desc;
    const char* gameName;
    const char* fileName;
  } cases[] = {{japanese, "タイトル", "テスト.bin"}, {western, "Café", "café.txt"}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.gameName);
    Open(Build("disc.gcm", c.desc).path.string());
    EXPECT_EQ(form_->Edit1->text(), QString::fromUtf8(c.gameName));
    EXPECT_EQ(Listing().back().first, c.fileName);
    // Needed before the next round: a second open is refused while an image is open, and the next
    // Build uses the same file name.
    form_->CloseGCIso1->trigger();
  }
}

}  // namespace
}  // namespace vesper::ui::test
