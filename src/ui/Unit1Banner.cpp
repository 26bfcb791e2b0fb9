// TForm1: the banner panel and the banner exports.

#include <QPainter>

#include "ui/Unit1.h"

void TForm1::asWindowsbmp1Click() { (void)0; }
void TForm1::asRGB5A3bnr1Click() { (void)0; }
void TForm1::SaveasBMP1Click() { (void)0; }
void TForm1::LanguageChange() { (void)0; }
void TForm1::Edit8Change() { (void)0; }
void TForm1::Edit9Change() { (void)0; }
void TForm1::Edit10Change() { (void)0; }
void TForm1::Memo2Change() { (void)0; }
void TForm1::Button1Click() { (void)0; }
void TForm1::BannerLoadStep() { (void)0; }

void TForm1::BannerClearStep() { ClearTree(); }

void TForm1::PaintBox1Paint() {
  QPainter canvas(PaintBox1);
  canvas.setPen(Qt::black);
  canvas.setBrush(Qt::white);
  canvas.drawRect(0, 0, PaintBox1->width() - 1, PaintBox1->height() - 1);
}
