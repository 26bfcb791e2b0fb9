// The window's tree against another program (here a second window on the same image, which
// takes its own lock like any other program): a command on a tree node first checks that the
// table is still the one the tree was built from, and again after every question or dialog it
// waited on; a changed table stops it before it writes, says so and reads the tree again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <fstream>

#include "WindowFixture.h"
#include "commands/TableSnapshot.h"
#include "ui/Unit4.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

class StaleTreeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    other_ = std::make_unique<TForm1>(&otherPort_);
    builder::ImageSpec desc;
    desc.dol = std::string(1000, 'D');
    desc.root = {Node::File("README.txt", "read me"),
                 Node::Folder("data", {Node::Folder("levels", {Node::Sized("level01.map", 3000, 1),
                                                               Node::Sized("level02.map", 3000, 2),
                                                               Node::Sized("level03.map", 3000, 3)})}),
                 Node::Sized("z.bin", 2000, 4)};
    desc.tailGap = 64 * 1024;  // room for what a command adds or moves
    built_ = Build("image.gcm", desc);
    Open(built_.path.string());
    otherPort_.fileAnswers.push_back(built_.path.string());
    other_->OpenGCIso1->trigger();
    ASSERT_TRUE(form_->IsoOpen() && other_->IsoOpen());
  }
  void TearDown() override {
    other_.reset();
    WindowTest::TearDown();
  }

  static void Select(TForm1& form, std::size_t node) {
    form.TreeView1->selectionModel()->select(form.TreeModel().IndexOf(node), QItemSelectionModel::ClearAndSelect);
  }
  void Select(const std::string& path) { Select(*form_, built_.IndexOf(path)); }
  // The other program deletes README.txt: every later entry moves up by one place.
  void OtherDeletesReadme() {
    Select(*other_, built_.IndexOf("README.txt"));
    otherPort_.yesNoAnswers.push_back(true);
    other_->Delete1->trigger();
    ASSERT_EQ(other_->Memo1->toPlainText().split('\n').last(), "完成.");
  }
  std::string HostFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  std::string ImageBytes() const { return builder::ReadWholeFile(built_.path); }
  std::vector<std::string> Captions(TForm1& form) const {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < form.TreeModel().NodeCount(); ++n) out.push_back(form.TreeModel().Caption(n).toStdString());
    return out;
  }
  // The window has read the image again: its tree and TOC size are the other window's.
  void ExpectTreeReadAgain() {
    EXPECT_EQ(Captions(*form_), Captions(*other_));
    EXPECT_EQ(form_->Edit6->text(), other_->Edit6->text());
    EXPECT_TRUE(form_->TreeTable() == other_->TreeTable());
  }
  // Runs action; a modal dialog that comes up (the rename dialog) is handed to answer.
  void WithModal(const std::function<void()>& action, const std::function<void(QWidget&)>& answer) {
    QTimer timer;  // gone with this call, so it never fires after it
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) answer(*modal);
    });
    timer.start(0);
    action();
  }

  testing::ScriptedPort otherPort_;
  std::unique_ptr<TForm1> other_;
  builder::BuiltImage built_;
};

// Each command on a node of the stale tree: a beep, the line, the tree read again, and nothing
// asked or written. Before, 替换文件 on level02.map wrote into level03.map.
TEST_F(StaleTreeTest, CommandsOnANodeOfAStaleTreeChangeNothing) {
  struct Row {
    const char* name;
    QAction* TForm1::*item;
  };
  for (const Row& row : {Row{"提取文件", &TForm1::Test1}, Row{"替换文件", &TForm1::ReplaceFile1},
                         Row{"重命名", &TForm1::Rename1}, Row{"删除", &TForm1::Delete1},
                         Row{"添加文件", &TForm1::AddFile1}, Row{"添加文件夹", &TForm1::AddFolder1}}) {
    SCOPED_TRACE(row.name);
    port_ = {};
    SetUp();  // a fresh image in both windows
    Select("data/levels/level02.map");
    OtherDeletesReadme();
    const std::string before = ImageBytes();
    const int beeps = port_.beeps;
    port_.fileAnswers = {HostFile("new.map", std::string(1000, 'N'))};
    port_.folderAnswers = {dir_.path().string()};
    port_.yesNoAnswers = {true, true};
    bool dialogShown = false;
    WithModal([&] { ((*form_).*row.item)->trigger(); },
              [&](QWidget& dialog) {
                dialogShown = true;
                dialog.close();
              });

    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(port_.fileAnswers.size(), 1u) << "a dialog was shown";
    EXPECT_EQ(port_.folderAnswers.size(), 1u) << "a folder was asked for";
    EXPECT_EQ(port_.yesNoAnswers.size(), 2u) << "a question was asked";
    EXPECT_EQ(port_.beeps, beeps + 1);
    EXPECT_EQ(StatusLog().last().toStdString(), commands::kTableChangedLine) << StatusLog().join('\n').toStdString();
    EXPECT_TRUE(ImageBytes() == before) << "the image changed";
    ExpectTreeReadAgain();
    other_.reset();
  }
}

// The table changes while the command waits for the user: after the answer, nothing is written.
TEST_F(StaleTreeTest, ATableChangedWhileACommandWaitsStopsIt) {
  struct Row {
    const char* name;
    QAction* TForm1::*item;
    bool fileDialog;
  };
  for (const Row& row : {Row{"替换文件", &TForm1::ReplaceFile1, true}, Row{"删除", &TForm1::Delete1, false},
                         Row{"添加文件", &TForm1::AddFile1, true},
                         Row{"清除 ISO 垃圾信息", &TForm1::WipegarbagebytesinISO1, false}}) {
    SCOPED_TRACE(row.name);
    port_ = {};
    SetUp();
    Select("data/levels/level02.map");
    std::string afterOther;
    port_.whileAsking = [&] {
      port_.whileAsking = {};
      OtherDeletesReadme();
      afterOther = ImageBytes();
    };
    if (row.fileDialog) port_.fileAnswers = {HostFile("new.map", std::string(1000, 'N'))};
    port_.yesNoAnswers = {true};
    ((*form_).*row.item)->trigger();

    ASSERT_FALSE(afterOther.empty()) << "the command asked nothing";
    EXPECT_EQ(StatusLog().last().toStdString(), commands::kTableChangedLine);
    EXPECT_TRUE(ImageBytes() == afterOther) << "the command wrote after the table changed";
    ExpectTreeReadAgain();
    other_.reset();
  }
}

TEST_F(StaleTreeTest, ATableChangedWhileTheRenameDialogIsUpStopsTheRename) {
  Select("data/levels/level02.map");
  std::string afterOther;
  WithModal([&] { form_->Rename1->trigger(); },
            [&](QWidget& modal) {
              auto* dialog = qobject_cast<TForm4*>(&modal);
              ASSERT_NE(dialog, nullptr);
              OtherDeletesReadme();
              afterOther = ImageBytes();
              dialog->Edit1->setText("renamed");
              dialog->Button1->click();
            });
  ASSERT_FALSE(afterOther.empty());
  EXPECT_EQ(StatusLog().last().toStdString(), commands::kTableChangedLine);
  EXPECT_FALSE(StatusLog().contains("完成."));
  EXPECT_TRUE(ImageBytes() == afterOther);
  ExpectTreeReadAgain();
}

// The window's own changes keep its tree current: a rename, a new length and a deletion one
// after the other act on the nodes the user picked.
TEST_F(StaleTreeTest, TheWindowsOwnChangesKeepItsTreeCurrent) {
  Select("z.bin");
  WithModal([&] { form_->Rename1->trigger(); },
            [](QWidget& modal) {
              auto* dialog = qobject_cast<TForm4*>(&modal);
              ASSERT_NE(dialog, nullptr);
              dialog->Edit1->setText("y.bin");
              dialog->Button1->click();
            });
  Select("data/levels/level01.map");
  port_.fileAnswers = {HostFile("small.map", "small")};
  port_.yesNoAnswers = {true};  // the new length
  form_->ReplaceFile1->trigger();
  Select("z.bin");
  port_.yesNoAnswers = {true};
  form_->Delete1->trigger();
  EXPECT_EQ(port_.questions.back().text, "你确定要删除 y.bin 吗?");
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_FALSE(StatusLog().contains(QString::fromStdString(commands::kTableChangedLine)));
}

// A command on the whole image reads a stale tree again, says so, and goes on.
TEST_F(StaleTreeTest, ACommandOnTheWholeImageReadsAStaleTreeAgainAndGoesOn) {
  OtherDeletesReadme();
  port_.fileAnswers = {Path("table.toc")};
  form_->ExtractTOC1->trigger();
  const QStringList log = StatusLog();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log[log.size() - 2].toStdString(), commands::kTableReloadedLine);
  EXPECT_EQ(log.last(), "完成. ");
  EXPECT_EQ(port_.beeps, 0);
  ExpectTreeReadAgain();
}

}  // namespace
}  // namespace vesper::ui::test
