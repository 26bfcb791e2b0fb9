// The ISO menu's check of the image: "选择 DAT 文件..." and "校验 ISO..." with its progress
// dialog, against md5sum, sha1sum and gzip's CRC32 of the same file.

#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "WindowFixture.h"
#include "support/ShellOutput.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

using testing::ShellOutput;

// Wraps a path for the shell. Single quotes take everything literally except another single quote,
// so each of those closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The image is opened by a call in each test rather than in SetUp, so a test can first run the
// check with nothing open.
class VerifyWindowTest : public WindowTest {
 protected:
  void OpenImage() {
    builder::ImageSpec desc;
    desc.root = {Node::Sized("movie.thp", 6 << 20, 3), Node::File("a.bin", "aa")};
    desc.fillGaps = true;
    built_ = Build("image.gcm", desc);
    Open(built_.path.string());
    // A failure here returns from this helper only; the calling test goes on, with the three
    // digests still empty.
    ASSERT_TRUE(form_->IsoOpen());
    const std::string q = Quote(built_.path.string());
    md5_ = ShellOutput("md5sum < " + q + " | cut -c1-32");
    sha1_ = ShellOutput("sha1sum < " + q + " | cut -c1-40");
    // A gzip stream ends in the CRC32 and then the length, four little-endian bytes each. od reads
    // the word in host order, so this gives the right digits on a little-endian machine.
    crc_ = ShellOutput("gzip -c < " + q + " | tail -c8 | head -c4 | od -An -tx4 | tr -d ' '");
  }
  std::string Dat(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(dir_ / name) << text;
    return Path(name);
  }
  void Choose(const std::string& dat) {
    // Queued before the trigger, because the dialog is answered while the command runs.
    port_.fileAnswers.push_back(dat);
    form_->SelectDATFile1->trigger();
  }

  builder::BuiltImage built_;
  std::string md5_, sha1_, crc_;
};

TEST_F(VerifyWindowTest, LogsTheFourValuesAndTheDatMatchKeptBetweenRuns) {
  form_->VerifyISO1->trigger();
  EXPECT_EQ(port_.beeps, 1);
  EXPECT_EQ(StatusLog().last(), "错误: 先打开一个 GC-Iso.");

  OpenImage();
  const std::string size = std::to_string(std::filesystem::file_size(built_.path));
  Choose(Dat("games.dat", "<datafile>\n <game name=\"Vesper (USA)\">\n  <rom name=\"Vesper (USA).iso\" size=\"" + size +
                              "\" crc=\"" + crc_ + "\" md5=\"" + md5_ + "\" sha1=\"" + sha1_ + "\"/>\n </game>\n</datafile>\n"));
  EXPECT_EQ(port_.dialogs.back().title, "选择 DAT 文件");
  EXPECT_EQ(StatusLog().last().toStdString(), "DAT 文件: " + Path("games.dat") + " (1 个条目)");

  // A broken file is refused with its line; the chosen one stays.
  Choose(Dat("broken.dat", "<datafile>\n<game name=\"x\">\n<rom size=\"1\"/>\n"));
  EXPECT_EQ(StatusLog().last().toStdString(),
            "错误: DAT 文件 " + Path("broken.dat") + " 第 3 行: \"x\" 的一个 rom 没有 name 属性");

  for (int run = 0; run < 2; ++run) {  // the DAT file is asked for once and kept
    port_.progress.clear();
    form_->VerifyISO1->trigger();
    const QStringList log = StatusLog();
    ASSERT_GE(log.size(), 6);
    const QStringList expected = {"正在校验 ISO...",
                                  QString::fromStdString("大小: " + size + " bytes"),
                                  QString::fromStdString("CRC32: " + crc_),
                                  QString::fromStdString("MD5: " + md5_),
                                  QString::fromStdString("SHA-1: " + sha1_),
                                  "DAT 匹配: Vesper (USA)"};
    // The log keeps growing across runs, so only its last six lines are compared.
    EXPECT_EQ(log.mid(log.size() - 6), expected);
    ASSERT_FALSE(port_.progress.empty());
    EXPECT_EQ(port_.progress.back().first, port_.progress.back().second);
  }
  // The count runs over the whole test: one beep with no image open, one for the broken DAT file,
  // none for the two good runs.
  EXPECT_EQ(port_.beeps, 2);
}

TEST_F(VerifyWindowTest, TheProgressDialogStopsTheCheck) {
  OpenImage();
  // Queued before the trigger, which doesn't return until the check ends; the timer fires once,
  // from the events handled during the check.
  QTimer::singleShot(0, [&] {
    if (auto* progress = form_->findChild<QProgressDialog*>("VerifyProgress")) progress->cancel();
  });
  form_->VerifyISO1->trigger();
  EXPECT_EQ(StatusLog().last(), "错误: 校验已取消.");
  EXPECT_EQ(port_.beeps, 1);
  EXPECT_EQ(form_->findChild<QProgressDialog*>("VerifyProgress"), nullptr);

  form_->VerifyISO1->trigger();  // without a DAT file: the four values only
  EXPECT_EQ(StatusLog().last().toStdString(), "SHA-1: " + sha1_);
}

}  // namespace
}  // namespace vesper::ui::test
