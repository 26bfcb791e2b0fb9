#pragma once
// The program's font: "宋体" at 12 pixels, falling back to any installed CJK face so the
// Chinese texts render where SimSun is missing.

#include <QFont>

namespace vesper::ui {

inline QFont VesperFont() {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Droid Sans Fallback")});
  font.setPixelSize(12);
  return font;
}

}  // namespace vesper::ui
