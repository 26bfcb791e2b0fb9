// TForm1: changing the image in place (replace, rename, wipe), and checking it.

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>

#include "commands/ImageProblems.h"
#include "commands/RenameCommand.h"
#include "commands/ReplaceCommands.h"
#include "commands/WipeCommand.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"

namespace {

// The window's Port for a long wipe: everything goes on to the window's own Port, and the
// progress shows in a modal dialog whose 取消 stops the wipe. Until the dialog appears, the
// window keeps painting but takes no input, so nothing can close the image under the wipe.
class WipeProgressPort : public vesper::commands::Port {
 public:
  WipeProgressPort(QWidget* parent, vesper::commands::Port& inner) : parent_(parent), inner_(inner) {}
  ~WipeProgressPort() override { delete dialog_; }

  void Log(const std::string& line) override { inner_.Log(line); }
  void Error(const std::string& line) override { inner_.Error(line); }
  void Beep() override { inner_.Beep(); }
  void ShowMessage(const std::string& text) override { inner_.ShowMessage(text); }
  bool AskYesNo(const std::string& text, vesper::commands::QuestionKind kind) override {
    return inner_.AskYesNo(text, kind);
  }
  bool RunFileDialog(vesper::commands::FileDialog& dialog) override { return inner_.RunFileDialog(dialog); }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    return inner_.ChooseFolder(title, start);
  }

  void Progress(std::int64_t done, std::int64_t total) override {
    inner_.Progress(done, total);
    if (!dialog_) {
      dialog_ = new QProgressDialog("清除 ISO 垃圾信息...", "取消", 0, kSteps, parent_);
      dialog_->setObjectName("WipeProgress");
      dialog_->setWindowModality(Qt::ApplicationModal);
      dialog_->setMinimumDuration(500);
      dialog_->setAutoClose(false);
      dialog_->setValue(0);
    }
    const auto step = total > 0 ? static_cast<int>(done * kSteps / total) : kSteps;
    dialog_->setValue(std::min(step, kSteps - 1));  // stays up until the wipe has reported
    QCoreApplication::processEvents(dialog_->isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  bool CancelRequested() override { return (dialog_ && dialog_->wasCanceled()) || inner_.CancelRequested(); }

 private:
  static constexpr int kSteps = 1000;
  QWidget* parent_;
  vesper::commands::Port& inner_;
  QPointer<QProgressDialog> dialog_;
};

}  // namespace

void TForm1::ReplaceFile1Click() { vesper::commands::ReplaceFile1Click(port_, session_, SelectedNode()); }

void TForm1::ReplaceDOL1Click() { vesper::commands::ReplaceDOL1Click(port_, session_); }

void TForm1::ReplaceApploader1Click() { vesper::commands::ReplaceApploader1Click(port_, session_); }

void TForm1::Rename1Click() {
  const auto request = vesper::commands::PrepareRename(port_, session_, SelectedNode());
  if (!request) return;
  if (!Form4) Form4 = new TForm4(this);
  Form4->Iso = session_.Iso.get();
  Form4->EntryName = QString::fromStdString(request->entryName);
  Form4->NamePosition = request->namePosition;
  Form4->Request = *request;
  Form4->exec();
  const vesper::commands::RenameOutcome outcome = Form4->Cancelled ? vesper::commands::RenameOutcome{} : Form4->Outcome;
  if (const auto caption = vesper::commands::FinishRename(port_, outcome)) {
    SetNodeCaption(request->index, QString::fromStdString(*caption));
  }
}

void TForm1::WipegarbagebytesinISO1Click() {
  WipeProgressPort progress(this, port_);
  vesper::commands::WipegarbagebytesinISO1Click(progress, session_);
}

void TForm1::CheckISO1Click() { vesper::commands::CheckISO1Click(port_, session_); }
