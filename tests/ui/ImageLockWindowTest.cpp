// The window and another program on one image: the window holds the image's lock only while a
// command runs (exclusive to write, shared to read), waits for it with a status line while
// staying responsive, and gives up with an error line and nothing changed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "WindowFixture.h"

namespace vesper::ui::test {
namespace {

using builder::Node;

// A descriptor of the image of this test's own: another program, as far as flock can tell.
class Other {
 public:
  explicit Other(const fs::path& image) : fd_(::open(image.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Other() { ::close(fd_); }
  bool Take(int op) { return ::flock(fd_, op | LOCK_NB) == 0; }
  void Release() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

class LockWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    builder::ImageSpec desc;
    desc.dol = std::string(1000, 'D');
    desc.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
    built_ = Build("image.gcm", desc);
    Open(built_.path.string());
    ASSERT_TRUE(form_->IsoOpen());
    ::setenv("VESPER_LOCK_WAIT_MS", "400", 1);
  }
  void TearDown() override {
    ::unsetenv("VESPER_LOCK_WAIT_MS");
    WindowTest::TearDown();
  }
  std::string HostFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  QString Waiting() const { return QString::fromStdString("正在等待另一个正在修改 " + built_.path.string() + " 的程序..."); }
  QString GaveUp() const {
    return QString::fromStdString("错误: 另一个程序正在修改 " + built_.path.string() + ", 等了 10 秒, 没有改变任何东西.");
  }

  builder::BuiltImage built_;
};

TEST_F(LockWindowTest, AnImageOpenInTheWindowBlocksNobodyBetweenCommands) {
  Other other(built_.path);
  EXPECT_TRUE(other.Take(LOCK_EX));
}

// While a command's dialog or question waits for the user, the command gives its lock back:
// another program may even write meanwhile (the command then checks the table again).
TEST_F(LockWindowTest, ACommandGivesItsLockBackWhileItWaitsForTheUser) {
  Other other(built_.path);
  std::vector<bool> exclusive;
  port_.whileAsking = [&] {
    exclusive.push_back(other.Take(LOCK_EX));
    other.Release();
  };
  port_.fileAnswers = {Path("out.toc"), HostFile("new.dol", "dol")};
  form_->ExtractTOC1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成. ");
  form_->ReplaceDOL1->trigger();
  EXPECT_EQ(StatusLog().last(), "完成.");
  port_.yesNoAnswers = {false};
  form_->WipegarbagebytesinISO1->trigger();
  EXPECT_EQ(exclusive, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(other.Take(LOCK_EX)) << "the lock outlived the command";
}

TEST_F(LockWindowTest, AWriterWaitsRespondingAndGoesOnOnceTheOtherProgramLetsGo) {
  ::setenv("VESPER_LOCK_WAIT_MS", "10000", 1);
  Other other(built_.path);
  ASSERT_TRUE(other.Take(LOCK_SH));
  QTimer::singleShot(300, [&] { other.Release(); });  // fires only if the window runs its events
  port_.fileAnswers = {HostFile("new.dol", "dol")};
  form_->ReplaceDOL1->trigger();
  const QStringList log = StatusLog();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log[log.size() - 2], Waiting());
  EXPECT_EQ(log.last(), "完成.");
  EXPECT_TRUE(form_->menuBar()->isEnabled());
  EXPECT_TRUE(form_->centralWidget()->isEnabled());
}

TEST_F(LockWindowTest, GivingUpChangesNothing) {
  const std::string before = builder::ReadWholeFile(built_.path);
  Other other(built_.path);
  ASSERT_TRUE(other.Take(LOCK_EX));
  port_.fileAnswers = {HostFile("new.dol", "dol")};
  form_->ReplaceDOL1->trigger();
  form_->ExtractTOC1->trigger();  // a reader waits for a writer too
  const QStringList log = StatusLog();
  ASSERT_GE(log.size(), 4);
  EXPECT_EQ(log.mid(log.size() - 4), (QStringList{Waiting(), GaveUp(), Waiting(), GaveUp()}));
  EXPECT_EQ(port_.dialogs.size(), 1u) << "a command went on without its lock";  // the open dialog only
  EXPECT_EQ(builder::ReadWholeFile(built_.path), before);
  EXPECT_TRUE(form_->menuBar()->isEnabled());
}

}  // namespace
}  // namespace vesper::ui::test
