#pragma once
// One command of the main window on the open image, between the window's Port and the command:
//
// - It takes the image's lock before the command starts and checks that the table is still
//   the one the tree was built from. A command on a tree node refuses a changed table (the
//   node may name another entry now): a beep, the error line, the tree read again, nothing
//   done. A command on the whole image reads the tree again, says so, and goes on.
// - While a question or a file dialog waits for the user, it gives the lock back, so other
//   programs are not kept waiting on the user; after the answer it takes the lock again and
//   checks the table once more. A table changed meanwhile stops the command as if the user had
//   said No or cancelled, and is reported like a change found at the start.
// - Afterwards, the tree follows what the command did to the table.

#include <optional>
#include <string>

#include "commands/ImageLock.h"
#include "commands/Port.h"
#include "commands/TableSnapshot.h"

class TForm1;

namespace vesper::ui {

// What the command acts on.
enum class GuardScope {
  Node,   // a node of the tree: the table must be the tree's
  Image,  // the image as a whole: a stale tree is read again first
};

class CommandGuard : public commands::Port {
 public:
  CommandGuard(TForm1& form, commands::Port& inner, commands::LockKind kind, GuardScope scope);

  // Takes the lock and checks the table. False when the command must not run (the lock was
  // not to be had, or the table of a node command changed); that has been reported.
  bool Start();

  // For a dialog the window runs itself (the rename dialog): Release before it waits for the
  // user, Retake before anything is written. Retake is false when the command must stop (the
  // table changed, reported; or the lock was not to be had).
  void Release();
  bool Retake();
  bool Stopped() const { return stopped_; }

  // After the command: a changed structure rebuilds the tree with selectPath (a raw disc path)
  // selected; a table changed in place (a name, a length) becomes the tree's table.
  void Finish(bool structureChanged = false, const std::string& selectPath = {});

  void Log(const std::string& line) override { inner_.Log(line); }
  void Error(const std::string& line) override { inner_.Error(line); }
  void Beep() override { inner_.Beep(); }
  void Progress(std::int64_t done, std::int64_t total) override { inner_.Progress(done, total); }
  bool CancelRequested() override { return inner_.CancelRequested(); }
  void ProgressDetail(const std::string& text) override { inner_.ProgressDetail(text); }
  void OfferConversion() override { inner_.OfferConversion(); }
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text, commands::QuestionKind kind,
                commands::DefaultAnswer byDefault = commands::DefaultAnswer::Yes) override;
  bool RunFileDialog(commands::FileDialog& dialog) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;

 private:
  bool ImageOpen() const;

  TForm1& form_;
  commands::Port& inner_;
  commands::LockKind kind_;
  GuardScope scope_;
  std::optional<commands::ImageLockScope> lock_;
  commands::TableSnapshot expected_;  // the table as the command last saw it under the lock
  bool stopped_ = false;
};

}  // namespace vesper::ui
