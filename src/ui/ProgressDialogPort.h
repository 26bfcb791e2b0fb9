#pragma once
// The window's Port for long work that can be stopped (a wipe, a check of the image):
// everything goes on to the window's own Port, and the progress shows in a modal dialog whose
// 取消 stops the work. Until the dialog appears, the window keeps painting but takes no input,
// so nothing can close the image under the work.

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>

#include <algorithm>

#include "commands/Port.h"

namespace vesper::ui {

class ProgressDialogPort : public commands::Port {
 public:
  // caption: the dialog's text; objectName: how tests find the dialog.
  ProgressDialogPort(QWidget* parent, commands::Port& inner, QString caption, QString objectName)
      : parent_(parent), inner_(inner), caption_(std::move(caption)), objectName_(std::move(objectName)) {}
  ~ProgressDialogPort() override { delete dialog_; }

  void Log(const std::string& line) override { inner_.Log(line); }
  void Beep() override { inner_.Beep(); }
  void ShowMessage(const std::string& text) override { inner_.ShowMessage(text); }
  // A question after the work hides the dialog first.
  bool AskYesNo(const std::string& text, commands::QuestionKind kind) override {
    if (dialog_) dialog_->hide();
    return inner_.AskYesNo(text, kind);
  }
  bool RunFileDialog(commands::FileDialog& dialog) override { return inner_.RunFileDialog(dialog); }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    return inner_.ChooseFolder(title, start);
  }

  void Progress(std::int64_t done, std::int64_t total) override {
    inner_.Progress(done, total);
    if (!dialog_) {
      dialog_ = new QProgressDialog(caption_, "取消", 0, kSteps, parent_);
      dialog_->setObjectName(objectName_);
      dialog_->setWindowModality(Qt::ApplicationModal);
      dialog_->setMinimumDuration(500);
      dialog_->setAutoClose(false);
      dialog_->setValue(0);
    }
    const auto step = total > 0 ? static_cast<int>(done * kSteps / total) : kSteps;
    dialog_->setValue(std::min(step, kSteps - 1));  // stays up until the work has reported
    QCoreApplication::processEvents(dialog_->isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  bool CancelRequested() override { return (dialog_ && dialog_->wasCanceled()) || inner_.CancelRequested(); }

 private:
  static constexpr int kSteps = 1000;
  QWidget* parent_;
  commands::Port& inner_;
  QString caption_;
  QString objectName_;
  QPointer<QProgressDialog> dialog_;
};

}  // namespace vesper::ui
