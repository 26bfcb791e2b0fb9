// What the window does as a desktop program beyond its menus: Qt's texts in Chinese, the
// shortcuts, an image dropped onto the window, the status log's long lines, the hints for
// refused input, Tab in the comment box, and the real file and folder dialogs.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <fstream>

#include "ui/WindowFixture.h"

#include "commands/ImageCommands.h"
#include "support/BannerScene.h"
#include "ui/DiscTextLimit.h"
#include "ui/QtPort.h"
#include "ui/Unit4.h"

namespace vesper::ui::test {
namespace {

namespace vt = vesper::testing;

// Runs answer on the next modal dialog once it is up (after the call that shows it).
void WhenModal(const std::function<void(QWidget*)>& answer) {
  // The zero timer fires only once an event loop runs, so a test queues its answer first and then
  // makes the blocking call; the dialog's own loop runs the answer. The function object is copied
  // because WhenModal has returned by then, but whatever it captured by reference must still be
  // alive.
  QTimer::singleShot(0, [answer] {
    QWidget* modal = QApplication::activeModalWidget();
    // A failed ASSERT leaves only this lambda, not the test. The timer fires once, so a dialog
    // that comes up later finds no answer waiting.
    ASSERT_NE(modal, nullptr);
    answer(modal);
  });
}

TEST(QtTexts, StandardButtonsAndDialogsSpeakChinese) {
  QMessageBox box(QMessageBox::Warning, "Vesper", "你想要清除 ISO 垃圾信息? (按 是 既可立即启动清除!!)",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
  const std::vector<std::pair<QMessageBox::StandardButton, QString>> buttons{
      {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}};
  for (const auto& [button, chinese] : buttons) {
    // The check is for containing the word, not for equality, because a button's text can carry a
    // mnemonic as well, as in "打开(&O)" below.
    EXPECT_TRUE(box.button(button)->text().contains(chinese)) << box.button(button)->text().toStdString();
  }
  // A picture to look at: the wipe question with the buttons it names.
  QMessageBox question(QMessageBox::Warning, "Vesper", "你想要清除 ISO 垃圾信息? (按 是 既可立即启动清除!!)",
                       QMessageBox::Yes | QMessageBox::No);
  question.show();
  // The picture is not compared with anything; the check fails only if it can't be written to the
  // build directory.
  EXPECT_TRUE(question.grab().save(VESPER_BUILD_DIR "/ui_question.png"));
  question.close();

  QFileDialog files(nullptr, "打开 GC-Iso");
  // A native dialog has no Qt child widgets, so without this option the lookup of "buttonBox", a
  // name Qt gives inside its own dialog, would find nothing.
  files.setOption(QFileDialog::DontUseNativeDialog);
  const auto* accept = files.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->text(), "打开(&O)");
}

// Enter takes a question's default (Yes for the classic questions, No for ours that change
// data); Esc is No.
TEST(QtPortQuestions, EnterTakesTheDefaultAndEscapeSaysNo) {
  QWidget parent;
  QtPort port(&parent);
  struct Row {
    commands::DefaultAnswer byDefault;
    Qt::Key key;
    bool yes;
  };
  for (const Row& row : {Row{commands::DefaultAnswer::Yes, Qt::Key_Return, true},
                         Row{commands::DefaultAnswer::No, Qt::Key_Return, false},
                         Row{commands::DefaultAnswer::Yes, Qt::Key_Escape, false}}) {
    // Queued before AskYesNo, which blocks until the key closes the box. Capturing row by
    // reference works because the answer runs within the same pass. The third row shows that Esc
    // doesn't simply take the default: the default is Yes and the result is still false.
    WhenModal([&](QWidget* modal) { QTest::keyClick(modal, row.key); });
    EXPECT_EQ(port.AskYesNo("你确定要删除 a.bin 吗?", commands::QuestionKind::Warning, row.byDefault), row.yes);
  }
}

class DesktopHabitsTest : public WindowTest {
 protected:
  // Builds an image with a patterned banner and opens it, so that the banner boxes have an image
  // to edit. With the default game code, those boxes are checked against Windows-1252 in
  // RefusedCharactersBeepWithAHint.
  void OpenBanner(const std::string& gameCode = "GVSE") {
    builder::ImageSpec desc;
    desc.gameCode = gameCode;
    desc.banner = vt::PatternBanner("BNR2");
    built_ = Build("disc.gcm", desc);
    Open(Path("disc.gcm"));
  }
  // Sends one key press for each QChar, carrying only its text, so characters such as 中 that have
  // no key code can be typed too. sendEvent goes straight to the widget, which needs no focus, and
  // returns after the press is handled, so beeps and hints can be read at once.
  static void Keys(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
    }
  }
  builder::BuiltImage built_;
};

TEST_F(DesktopHabitsTest, ShortcutsReachTheFileAndHelpItems) {
  form_->show();
  // Window shortcuts act only in the active window; a key sent before activation would be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  Build("disc.gcm", {});
  port_.fileAnswers.push_back(Path("disc.gcm"));
  QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(form_->IsoOpen());
  QTest::keyClick(form_.get(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(form_->IsoOpen());
  // Quitting is declined so that the window stays for the checks that follow. The last log line is
  // then still the one from Ctrl+W, which shows that a declined quit logs nothing.
  port_.yesNoAnswers.push_back(false);
  QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_EQ(port_.questions.size(), 1u);
  EXPECT_EQ(port_.questions[0].text, "退出 Vesper?");
  EXPECT_EQ(form_->About1->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(StatusLog().last(), "GC-Iso 已经关闭.");
}

TEST_F(DesktopHabitsTest, ADroppedFileOpensAsFromTheOpenDialog) {
  Build("disc.gcm", {});
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Path("disc.gcm")))});
  // No real drag is running, so the enter and drop events are built by hand. During a real drag Qt
  // delivers the drop only where the enter or a later move was accepted, which is why acceptance
  // is checked on its own.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &drop);
  EXPECT_TRUE(form_->IsoOpen());
  EXPECT_EQ(StatusLog(), QStringList{QString::fromStdString("文件" + Path("disc.gcm") + " 打开.")});
  QDragEnterEvent enterAgain(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enterAgain);
  QDropEvent again(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &again);  // a second drop is refused as the menu would
  EXPECT_EQ(StatusLog().last(), "错误: 先关闭其它 GC-Iso!");

  QMimeData text;
  text.setText("not a file");
  QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // The event starts out refused, so it could end up accepted only through a handler that took it.
  enterText.setAccepted(false);
  QApplication::sendEvent(form_.get(), &enterText);
  EXPECT_FALSE(enterText.isAccepted());
}

TEST_F(DesktopHabitsTest, AFileWithoutTheDiscMagicOpensWithALineSayingSo) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // The file becomes 0x3000 bytes, all 0x11 after the eight of the PNG signature, so the place of
  // the GameCube magic word at 0x1C holds 0x11111111.
  png.resize(0x3000, '\x11');
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // Open reads it.
  std::ofstream(Path("picture.png"), std::ios::binary) << png;
  Open(Path("picture.png"));
  EXPECT_TRUE(form_->IsoOpen());
  ASSERT_GE(StatusLog().size(), 2);
  EXPECT_EQ(StatusLog()[1], commands::kNotGameCubeLine);

  form_->CloseGCIso1->trigger();
  // The log survives closing the image, and the earlier note is still in it. Only the lines from
  // this index on belong to the second image.
  const int closedAt = static_cast<int>(StatusLog().size());
  Build("disc.gcm", {});
  Open(Path("disc.gcm"));
  EXPECT_FALSE(StatusLog().mid(closedAt).contains(commands::kNotGameCubeLine));
}

TEST_F(DesktopHabitsTest, TheStatusLogShowsALongLineWholeInATooltip) {
  // The window is shown so that the log has its real layout; the cursor rectangles and the test of
  // what fits depend on it.
  form_->show();
  const QString longLine = "错误: 不能建立文件 " + QString(300, 'x');
  form_->Memo1->appendPlainText("short");
  form_->Memo1->appendPlainText(longLine);
  QWidget* view = form_->Memo1->viewport();
  // Blocks count from 0, and the first append fills the empty document's only block, so "short" is
  // block 0 and the long line is block 1.
  const QRect second = form_->Memo1->cursorRect(QTextCursor(form_->Memo1->document()->findBlockByNumber(1)));
  QHelpEvent over(QEvent::ToolTip, second.center() + QPoint(5, 0), view->mapToGlobal(second.center()));
  QApplication::sendEvent(view, &over);
  EXPECT_EQ(QToolTip::text(), longLine);
  const QRect first = form_->Memo1->cursorRect(QTextCursor(form_->Memo1->document()->findBlockByNumber(0)));
  QHelpEvent overShort(QEvent::ToolTip, first.center() + QPoint(5, 0), view->mapToGlobal(first.center()));
  QApplication::sendEvent(view, &overShort);
  // Qt hides a tooltip after a short delay, so the one from the long line may still be up right
  // after the event; hence a wait instead of an immediate check.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) << "no tooltip for a line that fits";
  EXPECT_TRUE(form_->Memo1->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(DesktopHabitsTest, TabLeavesTheCommentBoxAndWritesNoTab) {
  OpenBanner();
  form_->show();
  // A widget has the keyboard focus only while its window is active, and the last check is about
  // losing that focus.
  form_->activateWindow();
  form_->Memo2->setFocus();
  const QString before = form_->Memo2->toPlainText();
  QTest::keyClick(form_->Memo2, Qt::Key_Tab);
  EXPECT_EQ(form_->Memo2->toPlainText(), before);
  EXPECT_FALSE(form_->Memo2->hasFocus());
}

// Every box with a byte limit refuses with a beep and says why.
TEST_F(DesktopHabitsTest, RefusedCharactersBeepWithAHint) {
  OpenBanner();
  struct Case {
    QLineEdit* edit;
    QString typed;
    int refused;  // key presses refused, one beep each
    QString hint;
  };
  const QString notInPage = "不能输入: 光盘的代码页 (Windows-1252) 没有这个字符.";
  // The refused count is what doesn't fit: 40 letters into 32 bytes leave 8, and 70 into 64 leave
  // 6. In "a汉b" only the middle press is refused, and typing goes on after it.
  for (const Case& c : {Case{form_->Edit8, "中", 1, notInPage}, Case{form_->Edit8, QString(40, 'a'), 8, "不能输入: 最多 32 字节."},
                        Case{form_->Edit9, "a汉b", 1, notInPage},
                        Case{form_->Edit10, QString(70, 'b'), 6, "不能输入: 最多 64 字节."}}) {
    // Each case starts from an empty box, since the byte limit counts what is already there and
    // Edit8 is used twice.
    c.edit->setText("");
    // The port's beep count runs on through the whole test, so each case compares against its own
    // starting value.
    const int beeps = port_.beeps;
    Keys(c.edit, c.typed);
    EXPECT_EQ(port_.beeps, beeps + c.refused) << c.typed.toStdString();
    EXPECT_EQ(form_->LastInputHint(), c.hint);
    EXPECT_TRUE(MeasureDiscText(c.edit->text(), CodePage::Windows1252).unwritable == 0);
  }
  const int beeps = port_.beeps;
  // With everything selected, the first letter replaces the old comment. That leaves room for
  // more, so the refusal of 中 can come only from the code page and not from a full box.
  form_->Memo2->selectAll();
  Keys(form_->Memo2, "ab中");
  EXPECT_EQ(form_->Memo2->toPlainText(), "ab");
  EXPECT_EQ(port_.beeps, beeps + 1);
  EXPECT_EQ(form_->LastInputHint(), notInPage);
}

TEST_F(DesktopHabitsTest, TheRenameBoxSaysWhyItRefuses) {
  TForm4 dialog(form_.get());
  dialog.Request.oldBytes = "\x83\x65\x83\x58.b";  // テス.b: 6 bytes
  dialog.Request.codePage = CodePage::ShiftJis;
  dialog.EntryName = "テス.b";
  dialog.show();
  // The caret goes to the end with nothing selected, so "x" would be a seventh byte. Typed over a
  // selection it would replace text and fit.
  dialog.Edit1->end(false);
  Keys(dialog.Edit1, "x");
  EXPECT_EQ(form_->LastInputHint(), "不能输入: 最多 6 字节.");
  // Replacing the whole name with "é" would stay within six bytes, so only the code page can
  // refuse it. The refusal must also leave the selected text in place, as the check of the box
  // shows.
  dialog.Edit1->selectAll();
  Keys(dialog.Edit1, "é");
  EXPECT_EQ(form_->LastInputHint(), "不能输入: 光盘的代码页 (Shift-JIS) 没有这个字符.");
  EXPECT_EQ(dialog.Edit1->text(), "テス.b");
  EXPECT_EQ(port_.beeps, 2);
  dialog.reject();
}

TEST(RealDialogs, TheOpenDialogListsItsFiltersByCaption) {
  QtPort port(nullptr);
  commands::FileDialog open = commands::FileDialog::MakeOpenDialog();
  open.title = "打开 GC-Iso";
  open.filterIndex = 1;
  QStringList shown;
  WhenModal([&](QWidget* modal) {
    // "fileTypeCombo" is the name Qt gives the filter list in its own dialog. If it isn't found,
    // shown stays empty and the comparison fails instead of the lambda crashing.
    const auto* types = modal->findChild<QComboBox*>("fileTypeCombo");
    for (int i = 0; types && i < types->count(); ++i) shown << types->itemText(i);
    // Ends the dialog's loop; without it RunFileDialog would not return.
    qobject_cast<QDialog*>(modal)->reject();
  });
  EXPECT_FALSE(port.RunFileDialog(open));
  EXPECT_EQ(shown, (QStringList{"GC-Iso", "所有文件", "DOL-文件", "LDR-文件"}));
}

TEST(RealDialogs, TheFolderDialogOffersToCreateATypedFolder) {
  vt::TempDir dir;
  // Both levels are missing, so a Yes has to create the parent as well.
  const QString wanted = QString::fromStdString((dir.path() / "new" / "deeper").string());
  QtPort port(nullptr);
  std::vector<QString> questions;
  // Answers No first (the dialog stays), then Yes (the folder is made and chosen).
  for (const bool yes : {false, true}) {
    // The No pass has to come first: once Yes has made the folder, there would be nothing left to
    // ask about.
    WhenModal([&, yes](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(wanted);
      // Queued before the click below, because that click doesn't return until the question is
      // answered. The question's own loop runs this inner answer.
      WhenModal([&, yes](QWidget* box) {
        auto* question = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(question, nullptr);
        questions.push_back(question->text());
        question->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        // After a No the folder dialog stays up, so it is closed here to let ChooseFolder return
        // without a folder.
        if (!yes) dialog->reject();
      });
      QPushButton* choose = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
      ASSERT_NE(choose, nullptr);
      EXPECT_TRUE(choose->isEnabled()) << "a folder still to be made can be chosen";
      choose->click();
    });
    const auto chosen = port.ChooseFolder("选择目录", dir.path().string());
    if (yes) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(QString::fromStdString(*chosen), wanted);
    } else {
      EXPECT_FALSE(chosen.has_value());
    }
  }
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "目录 " + wanted + " 不存在.\n要建立这个目录吗?");
  EXPECT_TRUE(fs::is_directory(wanted.toStdString()));
}

}  // namespace
}  // namespace vesper::ui::test
