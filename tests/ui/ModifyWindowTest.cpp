// The window's commands that change the image: replace, rename through TForm4, and wipe with
// its progress dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "WindowFixture.h"
#include "commands/StructureCommands.h"
#include "ui/Unit4.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

class ModifyWindowTest : public WindowTest {
 protected:
  void OpenSample(std::uint64_t tailGap = 100) {
    builder::ImageSpec desc;
    desc.dol = std::string(1000, 'D');
    desc.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
    desc.gapBetweenFiles = 40;
    desc.tailGap = static_cast<std::uint32_t>(tailGap);
    desc.fillGaps = true;
    built_ = Build("image.gcm", desc);
    Open(built_.path.string());
    ASSERT_TRUE(form_->IsoOpen());
  }
  void Select(const std::string& path) {
    form_->TreeView1->selectionModel()->select(form_->TreeModel().IndexOf(built_.IndexOf(path)),
                                               QItemSelectionModel::ClearAndSelect);
  }
  std::string HostFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  std::string ImageBytes() const { return builder::ReadWholeFile(built_.path); }
  // Runs action while the rename dialog is up: answer gets the dialog once it is shown.
  void WithRenameDialog(QAction* action, const std::function<void(TForm4&)>& answer) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TForm4*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      answered = true;
      answer(*dialog);
    });
    action->trigger();
    EXPECT_TRUE(answered) << "the rename dialog was not shown";
  }
  QString Caption(const std::string& path) const { return form_->TreeModel().Caption(built_.IndexOf(path)); }

  builder::BuiltImage built_;
};

TEST_F(ModifyWindowTest, ReplaceFileFromTheContextMenu) {
  OpenSample();
  Select("a.bin");
  port_.fileAnswers.push_back(HostFile("new.bin", "fresh"));
  port_.yesNoAnswers.push_back(true);
  form_->ReplaceFile1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(port_.questions.back().byDefault, commands::DefaultAnswer::Yes);  // the classic question's default
  const auto& a = built_.entries[built_.IndexOf("a.bin")];
  EXPECT_EQ(builder::ReadBytes(built_.path, a.offset, 6), std::string("fresh\0", 6));

  form_->TreeView1->selectionModel()->clearSelection();
  form_->ReplaceFile1->trigger();
  EXPECT_EQ(StatusLog().last(), "错误: 没有选中的项目!");
  EXPECT_EQ(port_.beeps, 1);
}

TEST_F(ModifyWindowTest, ReplaceDolAndApploaderFromTheToolsMenu) {
  OpenSample();
  port_.fileAnswers = {HostFile("new.dol", "dol"), Path("missing.ldr")};
  form_->ReplaceDOL1->trigger();
  form_->ReplaceApploader1->trigger();
  const QStringList log = StatusLog();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log[log.size() - 2], "完成.");
  EXPECT_EQ(log.last(), QString::fromStdString("错误: 不能打开文件" + Path("missing.ldr") + "."));
  ASSERT_EQ(port_.dialogs.size(), 3u);  // the open dialog first
  EXPECT_EQ(port_.dialogs[1].title, "选择一个新的 DOL 文件.");
  EXPECT_EQ(port_.dialogs[2].title, "选择新的 Apploader 文件...");
}

TEST_F(ModifyWindowTest, RenameThroughTheDialogUpdatesTheNodeAndTheImage) {
  OpenSample();
  Select("a.bin");
  WithRenameDialog(form_->Rename1, [](TForm4& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "重命名文件..");
    EXPECT_EQ(dialog.Label1->text(), "新名称");
    EXPECT_EQ(dialog.Button1->text(), "重命名");
    EXPECT_EQ(dialog.Button2->text(), "取消");
    EXPECT_EQ(dialog.Edit1->text(), "a.bin");
    EXPECT_EQ(dialog.Edit1->maxLength(), 5);
    EXPECT_FALSE(dialog.Cancelled);
    dialog.Edit1->setText("z.md");
    dialog.Button1->click();
  });
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(Caption("a.bin"), "z.md");
  const auto& a = built_.entries[built_.IndexOf("a.bin")];
  const std::int64_t names = std::int64_t{built_.tocOffset} + 12 * static_cast<std::int64_t>(built_.entries.size());
  EXPECT_EQ(builder::ReadBytes(built_.path, static_cast<std::uint64_t>(names) + a.nameOffset, 6),
            std::string("z.md\0\0", 6));
}

// Neither writes; the close box ends the command as a rename to the unchanged name ("完成."),
// 取消 and Esc end it silently.
TEST_F(ModifyWindowTest, RenameDialogLeftByItsCloseBoxOrCancelWritesNothing) {
  OpenSample();
  Select("sub");
  const std::string before = ImageBytes();
  const int lines = static_cast<int>(StatusLog().size());
  WithRenameDialog(form_->Rename1, [](TForm4& dialog) {
    dialog.Edit1->setText("x");
    dialog.close();  // the close box
  });
  EXPECT_EQ(StatusLog().mid(lines), QStringList{"完成."});
  WithRenameDialog(form_->Rename1, [](TForm4& dialog) {
    dialog.Edit1->setText("y");
    dialog.Button2->click();
  });
  WithRenameDialog(form_->Rename1, [](TForm4& dialog) {
    dialog.Edit1->setText("z");
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(StatusLog().mid(lines), QStringList{"完成."});
  EXPECT_EQ(Caption("sub"), "sub");
  EXPECT_TRUE(ImageBytes() == before);
}

TEST_F(ModifyWindowTest, RenameDialogTakesNoLongerNameTypedOrPasted) {
  OpenSample();
  Select("a.bin");
  WithRenameDialog(form_->Rename1, [](TForm4& dialog) {
    dialog.Edit1->selectAll();
    dialog.Edit1->insert("longer.bin");  // a paste over the whole name is cut to its bytes
    EXPECT_EQ(dialog.Edit1->text(), "longe");
    dialog.Edit1->insert("x");
    EXPECT_EQ(dialog.Edit1->text(), "longe");
    dialog.Edit1->selectAll();
    dialog.Edit1->insert("名");  // no place in the disc's code page
    EXPECT_EQ(dialog.Edit1->text(), "longe");
    dialog.Button2->click();
  });
}

// On a Japanese disc the limit is in Shift-JIS bytes, not characters.
TEST(RenameDialog, CountsBytesOfTheDiscsCodePage) {
  TForm4 dialog(nullptr);
  dialog.Request.oldBytes = "\x83\x65\x83\x58\x83\x67.bin";  // テスト.bin: 7 characters, 10 bytes
  dialog.Request.codePage = CodePage::ShiftJis;
  dialog.EntryName = "テスト.bin";
  dialog.show();
  EXPECT_EQ(dialog.Edit1->text(), "テスト.bin");
  dialog.Edit1->selectAll();
  dialog.Edit1->insert("あいうえお.b");  // 7 characters, 12 bytes
  EXPECT_EQ(dialog.Edit1->text(), "テスト.bin");
  dialog.Edit1->selectAll();
  dialog.Edit1->insert("あいう.bi");  // 9 bytes
  EXPECT_EQ(dialog.Edit1->text(), "あいう.bi");
  dialog.reject();
  EXPECT_TRUE(dialog.Cancelled);
}

TEST_F(ModifyWindowTest, RenameOfTheRootIsRefused) {
  OpenSample();
  form_->TreeView1->selectionModel()->select(form_->TreeModel().IndexOf(0), QItemSelectionModel::ClearAndSelect);
  form_->Rename1->trigger();
  EXPECT_EQ(StatusLog().last(), "错误: 你不能重命名这个!");
  EXPECT_EQ(port_.beeps, 1);
}

// Structural changes from the tree's menu: each rebuilds the tree and selects what changed.
TEST_F(ModifyWindowTest, MoveAddAndDeleteRebuildTheTreeWithTheChangedNodeSelected) {
  OpenSample();
  auto selected = [&] { return QString::fromStdString(form_->SelectedNode().value().caption); };
  Select("a.bin");
  port_.fileAnswers.push_back(HostFile("larger.bin", std::string(5000, 'L')));
  port_.yesNoAnswers.push_back(true);  // move it into free space
  form_->ReplaceFile1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(port_.questions.back().text, vesper::commands::kRelocateQuestion);
  EXPECT_EQ(port_.questions.back().byDefault, commands::DefaultAnswer::No);
  EXPECT_EQ(selected(), "a.bin");

  Select("sub/b.txt");
  port_.fileAnswers.push_back(HostFile("new.txt", "new"));
  form_->AddFile1->trigger();  // into the folder of the selected file
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(selected(), "new.txt");
  const std::size_t added = form_->SelectedNode()->absoluteIndex;
  EXPECT_EQ(form_->TreeModel().Caption(*form_->TreeModel().Parent(added)), "sub");

  std::filesystem::create_directories(dir_ / "pack" / "inner");
  HostFile("pack/inner/deep.bin", "deep");
  port_.folderAnswers.push_back(Path("pack"));
  form_->AddFolder1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(selected(), "pack");

  port_.yesNoAnswers.push_back(true);
  form_->Delete1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(port_.questions.back().text, "你确定要删除 sub/pack 吗?");
  EXPECT_EQ(port_.questions.back().byDefault, commands::DefaultAnswer::No);  // Enter does not delete
  EXPECT_EQ(selected(), "sub");
  EXPECT_EQ(form_->TreeModel().Children(form_->SelectedNode()->absoluteIndex).size(), 2u);  // b.txt, new.txt
}

// After an addition or a deletion the information panel shows the new TOC size, and the tree
// keeps the folders the user had open.
TEST_F(ModifyWindowTest, AStructuralChangeRefreshesThePanelAndKeepsOpenFoldersOpen) {
  OpenSample();
  auto node = [&](const QString& caption) {
    for (std::size_t n = 0; n < form_->TreeModel().NodeCount(); ++n) {
      if (form_->TreeModel().Caption(n) == caption) return form_->TreeModel().IndexOf(n);
    }
    return QModelIndex();
  };
  auto tocSize = [&] {
    const std::string field = builder::ReadBytes(built_.path, 0x428, 4);
    return QString::number(static_cast<unsigned char>(field[2]) * 256 + static_cast<unsigned char>(field[3]));
  };
  form_->TreeView1->expand(node("GCMRoot"));
  form_->TreeView1->expand(node("sub"));
  Select("a.bin");
  port_.fileAnswers.push_back(HostFile("a-new-file-with-a-long-name.txt", "new"));
  form_->AddFile1->trigger();
  ASSERT_EQ(StatusLog().last(), "完成.");
  EXPECT_NE(form_->Edit6->text(), QString::number(built_.tocSize));
  EXPECT_EQ(form_->Edit6->text(), tocSize());
  EXPECT_TRUE(form_->TreeView1->isExpanded(node("GCMRoot")));
  EXPECT_TRUE(form_->TreeView1->isExpanded(node("sub")));
  EXPECT_EQ(form_->SelectedNode()->caption, "a-new-file-with-a-long-name.txt");

  port_.yesNoAnswers.push_back(true);
  form_->Delete1->trigger();
  ASSERT_EQ(StatusLog().last(), "完成.");
  EXPECT_EQ(form_->Edit6->text(), tocSize());
  EXPECT_TRUE(form_->TreeView1->isExpanded(node("sub")));
}

// The window keeps handling events while a wipe runs and shows its progress, but the wipe runs
// to its end: its dialog has no 取消, and neither Esc nor the close box stops it.
TEST_F(ModifyWindowTest, WipeShowsItsProgressAndRunsToItsEnd) {
  OpenSample(8 << 20);
  port_.yesNoAnswers.push_back(true);
  QStringList seenDuringWipe;
  bool cancelButton = true;
  QTimer::singleShot(0, [&] {
    seenDuringWipe = StatusLog();
    auto* progress = form_->findChild<QProgressDialog*>("WipeProgress");
    ASSERT_NE(progress, nullptr);
    cancelButton = progress->findChild<QPushButton*>() != nullptr;
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    progress->cancel();
  });
  form_->WipegarbagebytesinISO1->trigger();
  ASSERT_FALSE(seenDuringWipe.isEmpty()) << "no event was handled during the wipe";
  EXPECT_EQ(seenDuringWipe.last(), "正在清除文件垃圾信息...");
  EXPECT_FALSE(cancelButton);
  EXPECT_TRUE(StatusLog().last().startsWith("合计: ")) << StatusLog().last().toStdString();
  EXPECT_EQ(builder::ReadBytes(built_.path, built_.imageSize - 100, 100), std::string(100, '\0'));  // the last gap too
  EXPECT_EQ(form_->findChild<QProgressDialog*>("WipeProgress"), nullptr);
}

}  // namespace
}  // namespace vesper::ui::test
