#include "ui/Unit4.h"

#include "ui/Unit1.h"

TForm4::TForm4(TForm1* form1) : QDialog(form1) {
  setObjectName("Form4");
  setWindowTitle("重命名文件..");
}
