// vesper-icons OUTDIR: writes the program's icon as OUTDIR/vesper.svg and as
// OUTDIR/SIZExSIZE/vesper.png for the sizes desktops look for. Run at build time, so the
// installed icons are always the ones the program draws.

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

#include "ui/Logo.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesper-icons OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QSvgGenerator svg;
  svg.setFileName(out.filePath("vesper.svg"));
  svg.setSize(QSize(vesper::ui::kIconUnits, vesper::ui::kIconUnits));
  svg.setViewBox(QRect(0, 0, vesper::ui::kIconUnits, vesper::ui::kIconUnits));
  svg.setTitle("Vesper");
  QPainter painter;
  if (!out.mkpath(".") || !painter.begin(&svg)) return 1;
  vesper::ui::PaintIcon(painter);
  painter.end();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1x%1").arg(size);
    if (!out.mkpath(folder) || !vesper::ui::DrawIcon(size).save(out.filePath(folder + "/vesper.png"))) return 1;
  }
  return 0;
}
