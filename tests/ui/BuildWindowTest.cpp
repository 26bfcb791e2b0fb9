// "从目录建立 ISO...": the folder, the output through the shared save dialog, the build with its
// progress dialog, and the new image opened in place of the open one on request.

#include <QProgressDialog>
#include <QTest>

#include "WindowFixture.h"
#include "commands/ExtractAll.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

TEST_F(WindowTest, BuildIsoFromAFolderLogsTheBuildAndOpensTheNewImage) {
  builder::ImageSpec desc;
  desc.dol = std::string(1000, 'D');
  desc.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
  Build("disc.gcm", desc);
  {
    GCISO iso;
    ASSERT_TRUE(iso.Open(Path("disc.gcm"), OpenMode::ReadOnly));
    fs::path target = dir_ / "T";
    fs::create_directories(target);
    commands::ExtractAllOptions options;
    options.systemData = true;
    testing::ScriptedPort quiet;
    ASSERT_TRUE(commands::ExtractAll(quiet, iso, target, options).Ok());
  }
  Open(Path("disc.gcm"));
  const commands::FileDialog classicSave = form_->GetSession().SaveDialog1;
  port_.folderAnswers.push_back(Path("T"));
  port_.fileAnswers.push_back(Path("new.gcm"));
  port_.yesNoAnswers.push_back(true);
  // The progress dialog is gone for good while the question is up: hidden only, its delayed
  // show would bring it back over the question's buttons.
  bool progressOverTheQuestion = false;
  port_.whileAsking = [&] {
    QTest::qWait(800);
    const auto* progress = form_->findChild<QProgressDialog*>("BuildProgress");
    progressOverTheQuestion = progressOverTheQuestion || (progress && progress->isVisible());
  };
  form_->BuildISO1->trigger();
  EXPECT_FALSE(progressOverTheQuestion);

  ASSERT_EQ(port_.dialogs.size(), 2u);  // the open dialog, then the save dialog
  EXPECT_EQ(port_.dialogs[1].kind, commands::FileDialog::Kind::Save);
  const commands::FileDialog& imageSave = form_->GetSession().ImageSaveDialog;
  EXPECT_EQ(imageSave.filters.at(static_cast<std::size_t>(port_.dialogs[1].filterIndex) - 1).caption, "GC-Iso");
  EXPECT_EQ(form_->GetSession().SaveDialog1.fileName, classicSave.fileName);  // the classic dialog as it was
  EXPECT_EQ(form_->GetSession().SaveDialog1.filterIndex, classicSave.filterIndex);
  const QStringList log = StatusLog();
  EXPECT_TRUE(log.contains(QString::fromStdString("从目录建立 ISO: " + Path("T"))));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.startsWith("完成: 2 个文件保持原来的位置"); }));
  EXPECT_EQ(form_->GetIso()->FileName(), Path("new.gcm"));
  EXPECT_EQ(form_->findChild<QProgressDialog*>("BuildProgress"), nullptr);
}

}  // namespace
}  // namespace vesper::ui::test
