#pragma once
// The Port the main window's commands talk to: every line goes to the status log Memo1 and
// then, like everything else, on to the Port the window was given (real dialogs, or a script
// in the tests).

#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

#include "commands/Port.h"

namespace vesper::ui {

class StatusLogPort : public commands::Port {
 public:
  explicit StatusLogPort(commands::Port& inner) : inner_(inner) {}
  void SetStatusLog(QPlainTextEdit* statusLog) { statusLog_ = statusLog; }

  void Log(const std::string& line) override {
    if (statusLog_) statusLog_->appendPlainText(QString::fromStdString(line));
    inner_.Log(line);
  }
  void Error(const std::string& line) override {
    if (statusLog_) statusLog_->appendPlainText(QString::fromStdString(line));
    inner_.Error(line);
  }
  void Beep() override { inner_.Beep(); }
  void ShowMessage(const std::string& text) override { inner_.ShowMessage(text); }
  bool AskYesNo(const std::string& text, commands::QuestionKind kind,
                commands::DefaultAnswer byDefault = commands::DefaultAnswer::Yes) override {
    return inner_.AskYesNo(text, kind, byDefault);
  }
  bool RunFileDialog(commands::FileDialog& dialog) override { return inner_.RunFileDialog(dialog); }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    return inner_.ChooseFolder(title, start);
  }
  void Progress(std::int64_t done, std::int64_t total) override { inner_.Progress(done, total); }
  bool CancelRequested() override { return inner_.CancelRequested(); }
  void ProgressDetail(const std::string& text) override { inner_.ProgressDetail(text); }
  // The window's offer of a conversion, made once the refused command is over.
  void SetConversionOffer(std::function<void()> offer) { offer_ = std::move(offer); }
  void OfferConversion() override {
    if (offer_) offer_();
    inner_.OfferConversion();
  }

 private:
  commands::Port& inner_;
  std::function<void()> offer_;
  QPointer<QPlainTextEdit> statusLog_;
};

}  // namespace vesper::ui
