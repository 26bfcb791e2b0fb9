// The window's two shared dialogs. OpenDialog1 serves the open command and the replacements,
// SaveDialog1 every extraction and export: a command sets the title, and the filter index and
// file name where it has one, and leaves the rest as the last use of that dialog left it.

#include <gtest/gtest.h>

#include "ui/WindowFixture.h"

namespace vesper::ui::test {
namespace {

using builder::Node;
using Kind = commands::FileDialog::Kind;

class SharedDialogsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    builder::ImageSpec desc;
    desc.dol = std::string(500, 'D');
    desc.root = {Node::File("a.txt", "alpha"), Node::Folder("sub", {Node::File("b.txt", "beta")})};
    built_ = Build("disc.gcm", desc);
    Open(built_.path.string());
    ASSERT_TRUE(form_->IsoOpen());
  }
  void Select(const std::string& path) {
    form_->TreeView1->selectionModel()->select(form_->TreeModel().IndexOf(built_.IndexOf(path)),
                                               QItemSelectionModel::ClearAndSelect);
  }
  // The dialogs shown after the open dialog, as {kind, title, filter index, proposed name}.
  std::vector<std::tuple<Kind, std::string, int, std::string>> Shown() const {
    std::vector<std::tuple<Kind, std::string, int, std::string>> out;
    for (std::size_t i = 1; i < port_.dialogs.size(); ++i) {
      const auto& d = port_.dialogs[i];
      out.emplace_back(d.kind, d.title, d.filterIndex, d.fileName);
    }
    return out;
  }

  builder::BuiltImage built_;
};

TEST_F(SharedDialogsTest, SaveDialogCarriesItsFilterAndNameFromOneCommandToTheNext) {
  port_.fileAnswers = {Path("table"), std::nullopt, Path("copy.txt"), Path("loader"), Path("main")};
  form_->ExtractTOC1->trigger();  // saved as table.toc: the forced name stays in the dialog
  form_->ExtractDOL1->trigger();  // sets no filter of its own; cancelled
  Select("sub/b.txt");
  form_->Test1->trigger();        // proposes the node's name
  form_->ExtractApploader1->trigger();
  form_->ExtractDOL1->trigger();  // keeps the apploader's filter
  EXPECT_EQ(Shown(), (std::vector<std::tuple<Kind, std::string, int, std::string>>{
                         {Kind::Save, "保存 TOC..", 2, ""},
                         {Kind::Save, "保存 DOL..", 2, Path("table.toc")},
                         {Kind::Save, "保存文件: b.txt", 5, "b.txt"},
                         {Kind::Save, "保存 Apploader..", 4, Path("copy.txt")},
                         {Kind::Save, "保存 DOL..", 4, Path("loader.ldr")},
                     }));
  EXPECT_EQ(builder::ReadWholeFile(Path("main.dol")).substr(0, 500), std::string(500, 'D'));
}

TEST_F(SharedDialogsTest, OpenDialogIsSharedByOpenAndTheReplacementsButNotBySaving) {
  ASSERT_EQ(port_.dialogs.size(), 1u);
  EXPECT_EQ(port_.dialogs[0].kind, Kind::Open);
  EXPECT_EQ(port_.dialogs[0].title, "打开 GC-Iso");
  EXPECT_EQ(port_.dialogs[0].filterIndex, 1);
  EXPECT_EQ(port_.dialogs[0].fileName, "");

  const std::string image = built_.path.string();
  port_.fileAnswers = {std::nullopt, std::nullopt, std::nullopt, image};
  form_->ReplaceDOL1->trigger();
  form_->ReplaceApploader1->trigger();
  form_->ExtractDOL1->trigger();  // the save dialog has a name and filter of its own
  form_->CloseGCIso1->trigger();
  form_->OpenGCIso1->trigger();   // its own title and filter again; the name as last left
  EXPECT_EQ(Shown(), (std::vector<std::tuple<Kind, std::string, int, std::string>>{
                         {Kind::Open, "选择一个新的 DOL 文件.", 3, image},
                         {Kind::Open, "选择新的 Apploader 文件...", 4, image},
                         {Kind::Save, "保存 DOL..", 1, ""},
                         {Kind::Open, "打开 GC-Iso", 1, image},
                     }));
  EXPECT_TRUE(form_->IsoOpen());
}

}  // namespace
}  // namespace vesper::ui::test
