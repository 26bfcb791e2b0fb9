#include "ui/Unit3.h"

#include "ui/Unit1.h"

TForm3::TForm3(TForm1* form1) : QDialog(form1) {
  setObjectName("Form3");
  setWindowTitle("提取...");
}
