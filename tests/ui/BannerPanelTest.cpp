// The banner panel of the main window: load, language choice, editing with byte limits,
// saving back, the icon on the screen, the clear step and the exports.

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTextCursor>

#include "WindowFixture.h"
#include "commands/BannerPicture.h"
#include "support/BannerScene.h"
#include "ui/PanelImage.h"

namespace vesper::ui::test {
namespace {

namespace vt = vesper::testing;

// Drives the real window on an image built for the test: OpenWith writes disc.gcm and remembers
// where its banner lies, the test types and clicks, and Record or a read of the whole file then
// shows what reached the disk. Screen gives the painted icon in the same form as Rgb gives an
// expected picture, so the two compare directly.
class BannerPanelTest : public WindowTest {
 protected:
  // Builds an image with the pattern banner of that version (none: no banner) and opens it.
  void OpenWith(std::optional<std::string> version, const std::string& gameCode = "GVSE",
                std::optional<std::int32_t> lengthInToc = std::nullopt) {
    builder::ImageSpec desc;
    desc.gameCode = gameCode;
    if (version) {
      desc.banner = vt::PatternBanner(*version);
      // Makes the table claim another length for the banner than it has; nullopt leaves the
      // builder's own.
      desc.banner->lengthInToc = lengthInToc;
    }
    desc.root.push_back(builder::Node::File("after.bin", std::string(64, 'z')));
    built_ = Build("disc.gcm", desc);
    // Without a banner the offset stays 0, and Record must not be used.
    if (version) bannerOffset_ = built_.entries[built_.IndexOf("opening.bnr")].offset;
    Open(Path("disc.gcm"));
  }

  // Reads language l's 320-byte record from the file, not from the window. The short name takes
  // bytes 0-31, the long name 64-127 and the comment 192-319; record 3 starts 960 bytes after the
  // first.
  std::string Record(int l) const {
    return builder::ReadBytes(Path("disc.gcm"), bannerOffset_ + banner::kRecordsOffset + std::uint64_t(l) * 320, 320);
  }

  // Key presses carrying each character of text, as a keyboard or input method sends them
  // (QTest::keyClicks handles ASCII only).
  static void Keys(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      // The character travels in the event's text, which is what the edit widgets insert;
      // sendEvent delivers it before returning, so the box is up to date when Keys ends.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }
  // Replaces a line edit's text as typing does.
  static void Type(QLineEdit* edit, const QString& text) {
    // The first accepted character replaces the selection. With an empty text nothing is sent and
    // the old text stays.
    edit->selectAll();
    Keys(edit, text);
  }

  // The image's colours row by row from the top, without the alpha byte, so that pictures
  // differing only in alpha compare equal.
  static std::vector<std::uint32_t> Pixels(const QImage& image) {
    std::vector<std::uint32_t> out;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
      for (int x = 0; x < rgb.width(); ++x) out.push_back(rgb.pixel(x, y) & 0xFFFFFFu);
    }
    return out;
  }
  static std::vector<std::uint32_t> Rgb(const commands::BannerPicture& picture) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p : picture) out.push_back(p & 0xFFFFFFu);
    return out;
  }
  // grab() renders the box even while the window is hidden, so most tests never show it. The
  // result matches a 96 x 32 picture pixel for pixel only at a device pixel ratio of 1.
  std::vector<std::uint32_t> Screen() const { return Pixels(form_->PaintBox1->grab().toImage()); }

  builder::BuiltImage built_;
  std::uint32_t bannerOffset_ = 0;
};

// Filling the boxes from the file must not count as an edit: the save button stays off although
// each text has just been set.
TEST_F(BannerPanelTest, LoadShowsLanguageZeroAndTheIconWithTheSaveButtonOff) {
  OpenWith("BNR2");
  TForm1& f = *form_;
  EXPECT_EQ(f.Edit7->text(), "BNR2");
  EXPECT_TRUE(f.Edit7->isReadOnly());
  EXPECT_EQ(f.Edit8->text(), "Short 0");
  EXPECT_EQ(f.Edit9->text(), "Long name 0");
  EXPECT_EQ(f.Edit10->text(), "Maker 0");
  EXPECT_EQ(f.Memo2->toPlainText(), "Comment 0\nsecond line");  // the stored LF shows as a line break
  for (QLineEdit* e : {f.Edit8, f.Edit9, f.Edit10}) EXPECT_FALSE(e->isReadOnly());
  EXPECT_FALSE(f.Memo2->isReadOnly());
  EXPECT_TRUE(f.Language->isEnabled());
  EXPECT_EQ(f.Language->currentIndex(), 0);
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_EQ(f.GroupBox2->title(), "标示-详细信息");
  EXPECT_EQ(Screen(), Rgb(commands::IconPicture(vt::PatternIcon())));
}

TEST(PanelImage, ScalesByWholeDevicePixelsOnly) {
  const commands::BannerPicture picture = commands::IconPicture(vt::PatternIcon());
  const QImage plain = PanelImage(picture, 1.0);
  EXPECT_EQ(plain.size(), QSize(96, 32));
  const QImage fractional = PanelImage(picture, 1.5);  // no 1.5 x smoothing: one pixel each
  EXPECT_EQ(fractional.size(), QSize(96, 32));
  const QImage doubled = PanelImage(picture, 2.0);
  ASSERT_EQ(doubled.size(), QSize(192, 64));
  // With this ratio Qt draws the 192 x 64 pixels over 96 x 32 logical units, so the picture keeps
  // its size in the window.
  EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 192; ++x) {
      // Each source pixel covers a 2 x 2 block, by integer division: (5, 3) comes from index 3 / 2
      // * 96 + 5 / 2 = 98.
      ASSERT_EQ(doubled.pixel(x, y) & 0xFFFFFFu, picture[static_cast<std::size_t>(y / 2 * 96 + x / 2)] & 0xFFFFFFu);
    }
  }
}

// BNR1 has a single record, so there is no language to choose, yet its texts can still be edited.
TEST_F(BannerPanelTest, Bnr1KeepsTheLanguageListOff) {
  OpenWith("BNR1");
  EXPECT_FALSE(form_->Language->isEnabled());
  EXPECT_FALSE(form_->Edit8->isReadOnly());
}

TEST_F(BannerPanelTest, WithoutBannerThePanelStaysEmptyAndBlank) {
  OpenWith(std::nullopt);
  TForm1& f = *form_;
  EXPECT_EQ(f.GroupBox2->title(), "标示-详细信息 (没有获得)");
  for (QLineEdit* e : {f.Edit7, f.Edit8, f.Edit9, f.Edit10}) EXPECT_TRUE(e->text().isEmpty());
  for (QLineEdit* e : {f.Edit8, f.Edit9, f.Edit10}) EXPECT_TRUE(e->isReadOnly());
  EXPECT_TRUE(f.Memo2->isReadOnly());
  EXPECT_FALSE(f.Language->isEnabled());
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_EQ(Screen(), Rgb(commands::BlankPicture()));
}

// The table gives 8000 bytes where 8096 are needed. The first record still shows, but the boxes
// are locked and saving is off, so nothing can be written back to a banner of the wrong length.
TEST_F(BannerPanelTest, ADamagedBannerIsReportedAndShownReadOnly) {
  OpenWith("BNR2", "GVSE", 8000);
  EXPECT_TRUE(StatusLog().contains("错误: Banner 已损坏 (长度 8000 字节, 需要 8096 字节), 只能查看."));
  EXPECT_EQ(form_->Edit8->text(), "Short 0");
  EXPECT_TRUE(form_->Edit8->isReadOnly());
  EXPECT_TRUE(form_->Memo2->isReadOnly());
  EXPECT_FALSE(form_->Button1->isEnabled());
}

TEST_F(BannerPanelTest, UserEditsEnableTheSaveButtonAndLanguageChangeDropsThem) {
  OpenWith("BNR2");
  TForm1& f = *form_;
  QTest::keyClicks(f.Edit10, "!");
  EXPECT_TRUE(f.Button1->isEnabled());

  f.Language->setCurrentIndex(3);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so the
  // test sends it by hand.
  emit f.Language->activated(3);
  EXPECT_EQ(f.Edit8->text(), "Short 3");
  EXPECT_EQ(f.Edit10->text(), "Maker 3");
  EXPECT_EQ(f.Memo2->toPlainText(), "Comment 3\nsecond line");
  // The texts of language 3 have replaced the unsaved "!", so there is nothing left to save.
  EXPECT_FALSE(f.Button1->isEnabled());

  QTest::keyClicks(f.Memo2, "x");
  EXPECT_TRUE(f.Button1->isEnabled());
}

TEST_F(BannerPanelTest, SaveWritesTheEditedBoxesOfTheShownLanguageOnly) {
  OpenWith("BNR2");
  TForm1& f = *form_;
  f.Language->setCurrentIndex(3);
  emit f.Language->activated(3);
  // Taken after the language change and before the edits, so the comparisons below see the effect
  // of the save alone.
  const std::string before = builder::ReadWholeFile(Path("disc.gcm"));
  const std::string record3 = Record(3);
  Type(f.Edit8, "Hello");
  f.Memo2->selectAll();
  QTest::keyClicks(f.Memo2, "ab");
  QTest::keyClick(f.Memo2, Qt::Key_Return);
  QTest::keyClicks(f.Memo2, "cd");
  // The answer must be queued before the click: the port throws on a question that has none
  // waiting.
  port_.yesNoAnswers.push_back(true);
  QTest::mouseClick(f.Button1, Qt::LeftButton);

  EXPECT_EQ(port_.questions.at(0).text, "你想要替换 Banner 文件?");
  EXPECT_EQ(StatusLog().back(), "完成.");
  EXPECT_FALSE(f.Button1->isEnabled());
  std::string expected = record3;
  // A saved text is padded with NULs to its whole field, so nothing of a longer old text survives:
  // 5 + 27 = 32 bytes here, and 5 + 123 = 128 for the comment.
  expected.replace(0, 32, std::string("Hello") + std::string(27, '\0'));
  expected.replace(192, 128, std::string("ab\ncd") + std::string(123, '\0'));  // a line break is one LF
  EXPECT_EQ(Record(3), expected);  // long name and maker untouched, bytes 32-63 too
  const std::string after = builder::ReadWholeFile(Path("disc.gcm"));
  const std::size_t at = bannerOffset_ + banner::kRecordsOffset + 3 * 320;
  // Everything before and after the 320 bytes of record 3 must be the same, the other languages
  // included.
  EXPECT_EQ(after.substr(0, at), before.substr(0, at));
  EXPECT_EQ(after.substr(at + 320), before.substr(at + 320));
  EXPECT_EQ(f.Memo2->toPlainText(), "ab\ncd");  // the boxes keep the texts as typed
}

TEST_F(BannerPanelTest, AnUnchangedCommentKeepsItsLineBreakBytes) {
  OpenWith("BNR2");
  TForm1& f = *form_;
  const std::string before = Record(0);
  // Without a line feed in the stored comment the test would prove nothing, so it stops here if
  // the pattern lacks one.
  ASSERT_NE(before.find("Comment 0\nsecond line"), std::string::npos);
  Type(f.Edit9, "Other long name");
  port_.yesNoAnswers.push_back(true);
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  std::string expected = before;
  // The long name alone changes: 15 characters and 49 NULs fill its 64 bytes.
  expected.replace(64, 64, std::string("Other long name") + std::string(49, '\0'));
  EXPECT_EQ(Record(0), expected);
}

// Appending to a comment keeps the line feeds the user did not touch (they used to come back
// as spaces).
TEST_F(BannerPanelTest, AnEditedCommentKeepsItsLineFeeds) {
  OpenWith("BNR2", "GVSJ");
  TForm1& f = *form_;
  // textCursor() returns a copy, so moving it has no effect on the box until setTextCursor hands
  // it back.
  QTextCursor end = f.Memo2->textCursor();
  end.movePosition(QTextCursor::End);
  f.Memo2->setTextCursor(end);
  QTest::keyClicks(f.Memo2, "Y");
  port_.yesNoAnswers.push_back(true);
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_EQ(StatusLog().back(), "完成.");
  const std::string comment = Record(0).substr(192);
  // The field is padded with NULs, so the text is compared up to the first one.
  EXPECT_EQ(comment.substr(0, comment.find('\0')), "Comment 0\nsecond lineY");
}

// A refusal writes nothing and leaves the edits and the button as they were, so the user can try
// again.
TEST_F(BannerPanelTest, AnsweringNoKeepsTheEditsAndTheButton) {
  OpenWith("BNR2");
  const std::string before = builder::ReadWholeFile(Path("disc.gcm"));
  Type(form_->Edit8, "Nope");
  port_.yesNoAnswers.push_back(false);
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(StatusLog().back(), "Banner 替换失败.");
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_EQ(form_->Edit8->text(), "Nope");
  EXPECT_EQ(builder::ReadWholeFile(Path("disc.gcm")), before);
}

// Text typed into the short name and what the box must hold afterwards; the game code decides the
// code page in which the bytes are counted.
struct LimitCase {
  const char* label;
  const char* gameCode;
  QString typed;
  QString kept;
};
// GoogleTest finds this by argument lookup and prints the label in place of the struct's raw
// bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

// BannerPanelTest already derives from the GoogleTest base class, so the parameter comes in
// through WithParamInterface, not TestWithParam.
class BannerLimitTest : public BannerPanelTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BannerLimitTest, BoxesRefuseTextPastTheirFieldInBytes) {
  const LimitCase& c = GetParam();
  OpenWith("BNR2", c.gameCode);
  Type(form_->Edit8, c.typed);
  EXPECT_EQ(form_->Edit8->text(), c.kept);
}

// The short name holds 32 bytes. U+30BC takes two in Shift-JIS, so 16 fit, or 15 after "ab" (2 +
// 30 = 32). An accented Latin letter takes one. A character the code page lacks is dropped by
// itself, and the "b" typed after it still arrives. The labels become test names, which GoogleTest
// restricts to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BannerLimitTest,
    ::testing::Values(LimitCase{"Latin", "GVSE", QString(40, 'a'), QString(32, 'a')},
                      LimitCase{"LatinAccents", "GVSE", QString(40, QChar(0xE9)), QString(32, QChar(0xE9))},
                      LimitCase{"ShiftJisDoubleBytes", "GVSJ", QString(20, QChar(0x30BC)), QString(16, QChar(0x30BC))},
                      LimitCase{"ShiftJisMixed", "GVSJ", "ab" + QString(20, QChar(0x30BC)),
                                "ab" + QString(15, QChar(0x30BC))},
                      LimitCase{"NoPlaceInTheCodePage", "GVSE", QString::fromUtf8("a日b"), "ab"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BannerPanelTest, TheCommentCountsALineBreakAsOneByte) {
  OpenWith("BNR2", "GVSJ");
  TForm1& f = *form_;
  f.Memo2->selectAll();
  Keys(f.Memo2, QString(62, QChar(0x30BC)));              // 124 bytes
  QTest::keyClick(f.Memo2, Qt::Key_Return);               // 125
  QTest::keyClicks(f.Memo2, "a");                         // 126
  QTest::keyClick(f.Memo2, Qt::Key_Return);               // 127
  // A refused character does not block the next: the two-byte one would pass 128, while the "b"
  // after it fits exactly.
  Keys(f.Memo2, QString(QChar(0x30BC)) + "b");            // 129: refused, 128: kept
  EXPECT_EQ(f.Memo2->toPlainText(), QString(62, QChar(0x30BC)) + "\na\nb");
  f.Memo2->insertPlainText("pasted");  // a paste that does not fit is undone as well
  EXPECT_EQ(f.Memo2->toPlainText(), QString(62, QChar(0x30BC)) + "\na\nb");
  port_.yesNoAnswers.push_back(true);
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_EQ(StatusLog().back(), "完成.");
  std::string bytes;
  // 0x83 0x5B is U+30BC in Shift-JIS. With the 4 bytes added below, the comment fills all 128
  // bytes and no NUL ends it.
  for (int i = 0; i < 62; ++i) bytes += "\x83\x5B";
  EXPECT_EQ(Record(0).substr(192), bytes + "\na\nb");
}

TEST_F(BannerPanelTest, CloseClearsThePanelAndRestoresTheCaption) {
  OpenWith(std::nullopt);
  // Opening without a banner added a suffix to the caption; closing must take it off again.
  form_->CloseGCIso1->trigger();
  EXPECT_EQ(form_->GroupBox2->title(), "标示-详细信息");

  builder::ImageSpec desc;
  desc.banner = vt::PatternBanner("BNR2");
  Build("second.gcm", desc);
  Open(Path("second.gcm"));
  TForm1& f = *form_;
  // Moves the panel away from its initial state, with another language and an unsaved edit, so
  // that the checks after the close show a real reset.
  f.Language->setCurrentIndex(2);
  emit f.Language->activated(2);
  QTest::keyClicks(f.Edit8, "x");
  f.CloseGCIso1->trigger();

  for (QLineEdit* e : {f.Edit7, f.Edit8, f.Edit9, f.Edit10}) EXPECT_TRUE(e->text().isEmpty());
  EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
  for (QLineEdit* e : {f.Edit8, f.Edit9, f.Edit10}) EXPECT_TRUE(e->isReadOnly());
  EXPECT_TRUE(f.Memo2->isReadOnly());
  EXPECT_EQ(f.Language->currentIndex(), 0);
  EXPECT_FALSE(f.Language->isEnabled());
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_FALSE(f.GetSession().BannerLoaded);
  EXPECT_EQ(f.GroupBox2->title(), "标示-详细信息");
  EXPECT_EQ(f.TreeView1->model()->rowCount(), 0);
  // The blank picture's outline is in the pen colour the icon left: its last pixel's.
  const std::uint32_t lastDrawn = commands::LastIconColour(vt::PatternIcon());
  // The colour must not be black, or the comparison below could not tell a pen colour carried over
  // from a black one.
  ASSERT_NE(lastDrawn & 0xFFFFFFu, 0u);
  EXPECT_EQ(Screen(), Rgb(commands::BlankPicture(lastDrawn)));
  EXPECT_EQ(StatusLog().back(), "GC-Iso 已经关闭.");
}

// Pins the order of the clear step by recording the window's state at each paint and at the tree's
// reset. The language list is put back last, so both records still show it enabled at index 2.
TEST_F(BannerPanelTest, ClearStepRepaintsThenEmptiesTheTreeThenResetsTheList) {
  OpenWith("BNR2");
  TForm1& f = *form_;
  f.show();  // repaint() paints at once only while the box is visible
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.Language->setCurrentIndex(2);
  emit f.Language->activated(2);
  std::vector<std::string> steps;
  auto state = [&] {
    return " tree=" + std::to_string(f.TreeView1->model()->rowCount()) + " language=" +
           std::to_string(f.Language->currentIndex()) + (f.Language->isEnabled() ? " on" : " off") +
           (f.Edit8->text().isEmpty() ? " texts gone" : " texts shown");
  };
  // Keeps the box's own handler, so that the replacement can note the state and then paint as
  // before.
  const auto paint = f.PaintBox1->OnPaint;
  f.PaintBox1->OnPaint = [&] {
    steps.push_back((f.GetSession().BannerLoaded ? "paint icon" : "paint blank") + state());
    paint();
  };
  QObject::connect(f.TreeView1->model(), &QAbstractItemModel::modelReset, &f, [&] { steps.push_back("tree reset" + state()); });
  f.CloseGCIso1->trigger();
  // At the paint the banner already counts as unloaded and the texts are gone, but the tree still
  // has its row; the reset that follows empties it.
  EXPECT_EQ(steps, (std::vector<std::string>{"paint blank tree=1 language=2 on texts gone",
                                             "tree reset tree=0 language=2 on texts gone"}));
  EXPECT_EQ(f.Language->currentIndex(), 0);
  EXPECT_FALSE(f.Language->isEnabled());
}

TEST_F(BannerPanelTest, BitmapExportsSaveWhatThePanelShows) {
  OpenWith("BNR2");
  const std::vector<std::uint32_t> screen = Screen();
  // The export sets the extension itself: "menu.png" is saved as menu.bmp, and "popup" gains .bmp.
  port_.fileAnswers.push_back(Path("menu.png"));
  form_->asWindowsbmp1->trigger();
  port_.fileAnswers.push_back(Path("popup"));
  form_->SaveasBMP1->trigger();
  EXPECT_EQ(vt::ReadBmp24(Path("menu.bmp")).pixels, screen);
  EXPECT_EQ(vt::ReadBmp24(Path("popup.bmp")).pixels, screen);
  // This message ends in a space, unlike the one after saving a banner, and the comparison is
  // exact.
  EXPECT_EQ(StatusLog().back(), "完成. ");
}

TEST_F(BannerPanelTest, RawExportSavesTheBannerFile) {
  OpenWith("BNR2");
  port_.fileAnswers.push_back(Path("raw.x"));
  form_->asRGB5A3bnr1->trigger();
  const auto& entry = built_.entries[built_.IndexOf("opening.bnr")];
  // The export is a byte-for-byte copy of the banner's entry, over the offset and length the
  // builder recorded; "raw.x" becomes raw.bnr.
  EXPECT_EQ(builder::ReadWholeFile(Path("raw.bnr")), builder::ReadBytes(Path("disc.gcm"), entry.offset, entry.length));
  EXPECT_EQ(port_.dialogs.back().title, "保存 Banner (BNR)..");
  EXPECT_EQ(port_.dialogs.back().filterIndex, 3);
}

}  // namespace
}  // namespace vesper::ui::test
