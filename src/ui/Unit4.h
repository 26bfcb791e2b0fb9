#pragma once
// TForm4, the rename dialog: asks for the new name of a tree entry and writes it into the
// image itself when 重命名 is pressed. The new name is limited to the old name's length in
// bytes of the disc's code page; leaving the dialog any other way (取消, Esc, the close box)
// is a cancel and writes nothing.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>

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

 public slots:
  void FormShow();
  void Button1Click();
  void Button2Click();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
};
