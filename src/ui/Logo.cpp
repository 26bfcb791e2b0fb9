#include "ui/Logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <cmath>

namespace vesper::ui {

namespace {

void DrawSky(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kLogoHeight);
  sky.setColorAt(0.0, QColor(0x0b, 0x10, 0x33));
  sky.setColorAt(0.55, QColor(0x3b, 0x2a, 0x66));
  sky.setColorAt(1.0, QColor(0xd0, 0x6a, 0x3c));
  p.fillRect(0, 0, kLogoWidth, kLogoHeight, sky);
  p.setPen(QColor(255, 255, 255, 120));
  for (const QPoint dot : {QPoint(14, 9), QPoint(101, 6), QPoint(152, 14), QPoint(188, 5), QPoint(233, 11), QPoint(121, 19)})
    p.drawPoint(dot);
}

// The upper rim of a large disc rising over the bottom edge, with its grooves and hub.
void DrawDisc(QPainter& p) {
  const QPointF centre(62, 132);
  const double radius = 92;
  QRadialGradient silver(centre, radius, QPointF(40, 50));
  silver.setColorAt(0.0, QColor(0xf4, 0xf4, 0xfa));
  silver.setColorAt(0.75, QColor(0xa9, 0xb2, 0xc8));
  silver.setColorAt(1.0, QColor(0x6c, 0x76, 0x98));
  p.setPen(QPen(QColor(0x2a, 0x2f, 0x4a), 1.2));
  p.setBrush(silver);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(Qt::NoBrush);
  for (double r = radius - 8; r > 40; r -= 7) {
    p.setPen(QPen(QColor(255, 255, 255, r > radius - 20 ? 110 : 70), 1));
    p.drawEllipse(centre, r, r);
  }
  QLinearGradient sheen(20, 40, 110, 59);
  sheen.setColorAt(0.0, QColor(0x8f, 0xd3, 0xff, 0));
  sheen.setColorAt(0.5, QColor(0xd8, 0x9c, 0xff, 90));
  sheen.setColorAt(1.0, QColor(0xff, 0xe0, 0x8a, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sheen);
  p.drawEllipse(centre, radius - 4, radius - 4);
}

// A four-pointed sparkle: long rays up and down, short ones to the sides, pinched to waist.
QPainterPath Sparkle(QPointF at, double longRay, double shortRay, double waist) {
  QPainterPath sparkle;
  sparkle.moveTo(at + QPointF(0, -longRay));
  sparkle.lineTo(at + QPointF(waist, -waist));
  sparkle.lineTo(at + QPointF(shortRay, 0));
  sparkle.lineTo(at + QPointF(waist, waist));
  sparkle.lineTo(at + QPointF(0, longRay));
  sparkle.lineTo(at + QPointF(-waist, waist));
  sparkle.lineTo(at + QPointF(-shortRay, 0));
  sparkle.lineTo(at + QPointF(-waist, -waist));
  sparkle.closeSubpath();
  return sparkle;
}

// Venus, low in the evening sky: a glow and a four-pointed sparkle.
void DrawStar(QPainter& p, QPointF at) {
  QRadialGradient glow(at, 16);
  glow.setColorAt(0.0, QColor(255, 250, 225, 230));
  glow.setColorAt(0.3, QColor(255, 226, 150, 110));
  glow.setColorAt(1.0, QColor(255, 200, 120, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(at, 16, 16);
  p.setBrush(QColor(255, 253, 240));
  p.drawPath(Sparkle(at, 13, 7, 1.6));
}

void DrawName(QPainter& p) {
  QFont font(QStringLiteral("DejaVu Serif"));
  font.setStyleHint(QFont::Serif);
  font.setPixelSize(27);
  font.setItalic(true);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(font);
  const QRect box(112, 4, 134, 40);
  p.setPen(QColor(0, 0, 0, 110));
  p.drawText(box.translated(1, 1), Qt::AlignCenter, QStringLiteral("Vesper"));
  p.setPen(QColor(0xff, 0xe6, 0xa8));
  p.drawText(box, Qt::AlignCenter, QStringLiteral("Vesper"));
  QFont small = font;
  small.setPixelSize(9);
  small.setBold(false);
  small.setItalic(false);
  small.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  p.setFont(small);
  p.setPen(QColor(0xf3, 0xd9, 0xc8));
  p.drawText(QRect(112, 40, 134, 14), Qt::AlignCenter, QStringLiteral("DISC IMAGE TOOL"));
}

// The disc, its grooves and its sheen, cut to the icon's tile.
void DrawIconDisc(QPainter& p, const QPainterPath& tile) {
  const QPointF centre(128, 352);
  const double radius = 236;
  QPainterPath disc;
  disc.addEllipse(centre, radius, radius);
  QRadialGradient silver(centre, radius, QPointF(70, 150));
  silver.setColorAt(0.0, QColor(0xf4, 0xf4, 0xfa));
  silver.setColorAt(0.8, QColor(0xa9, 0xb2, 0xc8));
  silver.setColorAt(1.0, QColor(0x6c, 0x76, 0x98));
  p.fillPath(disc.intersected(tile), silver);
  QPainterPathStroker groove;
  for (double r = radius - 20; r > radius - 110; r -= 18) {
    QPainterPath ring;
    ring.addEllipse(centre, r, r);
    groove.setWidth(r > radius - 50 ? 3.0 : 2.0);
    p.fillPath(groove.createStroke(ring).intersected(tile), QColor(255, 255, 255, r > radius - 50 ? 120 : 80));
  }
  QLinearGradient sheen(30, 120, 230, 250);
  sheen.setColorAt(0.0, QColor(0x8f, 0xd3, 0xff, 0));
  sheen.setColorAt(0.5, QColor(0xd8, 0x9c, 0xff, 90));
  sheen.setColorAt(1.0, QColor(0xff, 0xe0, 0x8a, 0));
  QPainterPath inner;
  inner.addEllipse(centre, radius - 10, radius - 10);
  p.fillPath(inner.intersected(tile), sheen);
  QPainterPathStroker rim;
  rim.setWidth(4);
  p.fillPath(rim.createStroke(disc).intersected(tile), QColor(0x2a, 0x2f, 0x4a));
}

void DrawIconStar(QPainter& p, QPointF at) {
  QRadialGradient glow(at, 62);
  glow.setColorAt(0.0, QColor(255, 250, 225, 230));
  glow.setColorAt(0.3, QColor(255, 226, 150, 110));
  glow.setColorAt(1.0, QColor(255, 200, 120, 0));
  QPainterPath halo;
  halo.addEllipse(at, 62, 62);
  p.fillPath(halo, glow);
  p.fillPath(Sparkle(at, 52, 28, 6.5), QColor(255, 253, 240));
}

}  // namespace

void PaintIcon(QPainter& p) {
  QPainterPath tile;
  tile.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  QLinearGradient sky(0, 8, 0, 248);
  sky.setColorAt(0.0, QColor(0x0b, 0x10, 0x33));
  sky.setColorAt(0.55, QColor(0x3b, 0x2a, 0x66));
  sky.setColorAt(1.0, QColor(0xd0, 0x6a, 0x3c));
  p.fillPath(tile, sky);
  DrawIconDisc(p, tile);
  DrawIconStar(p, QPointF(128, 78));
}

QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(double(size) / kIconUnits, double(size) / kIconUnits);
  PaintIcon(p);
  p.end();
  return image;
}

QImage DrawLogo() {
  QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  DrawSky(p);
  DrawDisc(p);
  DrawStar(p, QPointF(66, 20));
  DrawName(p);
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace vesper::ui
