#include "ui/Unit2.h"

#include <QPixmap>
#include <QVBoxLayout>

#include "ui/Fonts.h"
#include "ui/Logo.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName("Form2");
  setWindowTitle("关于");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(vesper::ui::VesperFont());
  setFixedSize(283, 175);

  Label1 = new QLabel("Vesper v1.20 (beta)", this);
  Label1->setObjectName("Label1");
  QFont bold = font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label2 = new QLabel("Vesper 开发者 编写 · 2026", this);
  Label2->setObjectName("Label2");
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(251, 60);
  Image1->setPixmap(QPixmap::fromImage(vesper::ui::DrawLogo()));
  Button1 = new QPushButton("确定", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(6);
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Image1)})
    column->addWidget(w, 0, Qt::AlignHCenter);
  column->addStretch(1);
  column->addWidget(Button1, 0, Qt::AlignHCenter);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::Button1Click() { accept(); }
