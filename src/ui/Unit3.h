#pragma once
// TForm3, the extract-all dialog: picks a target folder and writes the open image's whole tree
// into it (target/"root"/...), optionally with the system areas in "root"/"&&SystemData".

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "commands/ExtractAll.h"

class TForm1;

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(TForm1* form1);
  ~TForm3() override;

  QPlainTextEdit* Memo1;  // the dialog's own log, never cleared
  QProgressBar* ProgressBar1;
  QPushButton* Button1;  // "选择目录"
  QPushButton* Button2;  // "提取"
  QPushButton* Button3;  // "退出(X)"
  QCheckBox* CheckBox1;  // also the header, apploader, DOL and TOC
  QLabel* TargetLabel;   // the folder the next run writes its "root" into
  QPushButton* StopButton;  // "停止": ends a running extraction, the dialog stays open

  vesper::GCISO* Iso = nullptr;  // the main window's image, taken afresh at every run
  // FolderChosen and the working folder: the chosen folder, then the "root" of each run, so a
  // second run without a new choice nests inside the first.
  vesper::commands::ExtractAllTarget Target;

  bool Running() const { return running_; }

 public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void StopButtonClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  class DialogPort;
  void ExtractAll();
  void SetButtonsEnabled(bool enabled);
  void ShowTarget();

  TForm1* form1_;
  std::unique_ptr<DialogPort> port_;
  bool running_ = false;
  bool closeAfterRun_ = false;  // the close box was used during a run: close once it is done
};
