#pragma once
// TForm4, the rename dialog: asks for the new name of a tree entry and writes it into the
// image itself when 重命名 is pressed. The new name is limited to the old name's length in
// bytes of the disc's code page. 取消 and Esc cancel; the close box writes nothing either,
// but leaves Cancelled false, so the main window reports "完成." with the name unchanged.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>

#include "commands/RenameCommand.h"
#include "core/GCISO.h"

class TForm1;

class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(TForm1* form1);

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QPushButton* Button2;

  QString EntryName;              // the current name when shown, the new name after 重命名
  vesper::GCISO* Iso = nullptr;   // the main window's image, borrowed
  bool Cancelled = false;         // the dialog was left without 重命名
  std::int32_t NamePosition = 0;  // where the name lies in the image

  // The stored name and the disc's code page, for the byte limit and the write; set with the
  // fields above before the dialog is shown.
  vesper::commands::RenameRequest Request;
  // What 重命名 did (the write's result).
  vesper::commands::RenameOutcome Outcome;
  // Run by 重命名 before it writes; false stops the write and closes the dialog as cancelled
  // (the main window takes the image's lock here and checks that the table is unchanged).
  std::function<bool()> BeforeWrite;

 public slots:
  void FormShow();
  void Button1Click();
  void Button2Click();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool closing_ = false;  // the close box is closing the dialog
};
