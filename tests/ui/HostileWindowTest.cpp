// The window on every hostile image: open, tree, extract all (with the system data) and wipe
// end by themselves, leave the image's length alone and write nothing outside the target
// folder's "root".

#include <cctype>
#include <set>

#include "support/HostileImages.h"
#include "ui/Unit3.h"
#include "ui/WindowFixture.h"

namespace vesper::ui::test {
namespace {

// Each image is built from its description, damaged on disk and then taken through one session by
// the window's own actions and buttons. The answers to folder and yes/no questions are queued on
// port_ before the click that needs them. What the commands manage to extract is left open; the
// checks concern the state of the window and the files on disk.
class HostileWindowTest : public WindowTest, public ::testing::WithParamInterface<testing::Hostile> {};

// Folders are listed as well as files, which is why the caller has to allow "T" and "T/root"
// themselves.
std::set<std::string> FilesBelow(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).generic_string());
  return out;
}

TEST_P(HostileWindowTest, OpenTreeExtractAllAndWipeEndCleanly) {
  const testing::Hostile& h = GetParam();
  const auto built = Build("image.gcm", h.desc());
  h.damage(built);
  // Measured after the damage, so the length the damage left is the one to be kept.
  const auto size = fs::file_size(built.path);
  auto* form3 = new TForm3(form_.get());
  form_->Form3 = form3;

  Open(built.path.string());
  ASSERT_TRUE(form_->IsoOpen());
  ASSERT_GE(form_->TreeModel().NodeCount(), 1u);
  EXPECT_EQ(form_->TreeModel().Caption(0), "GCMRoot");

  port_.folderAnswers.push_back(Path("T"));
  form3->Button1->click();
  form3->CheckBox1->setChecked(true);
  form3->Button2->click();
  EXPECT_FALSE(form3->Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(form3->Button2->isEnabled());

  port_.yesNoAnswers.push_back(true);
  form_->WipegarbagebytesinISO1->trigger();
  form_->CloseGCIso1->trigger();
  EXPECT_FALSE(form_->IsoOpen());

  EXPECT_EQ(fs::file_size(built.path), size);
  for (const std::string& p : FilesBelow(dir_.path())) {
    EXPECT_TRUE(p == "image.gcm" || p == "T" || p == "T/root" || p.rfind("T/root/", 0) == 0) << "written outside: " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileWindowTest, ::testing::ValuesIn(testing::HostileTable()),
                         [](const ::testing::TestParamInfo<testing::Hostile>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores. The cast
                           // keeps isalnum() defined for bytes that are negative as char.
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace vesper::ui::test
