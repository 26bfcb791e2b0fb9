#pragma once
// TForm2, the About box.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  QLabel* Label1;   // name and version, bold
  QLabel* Label2;   // credit and year
  QLabel* Image1;   // the logo
  QPushButton* Button1;

 public slots:
  void Button1Click();
};
