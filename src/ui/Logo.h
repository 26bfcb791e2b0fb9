#pragma once
// The About box's picture: an evening star over the rim of a disc, with the program's name.

#include <QImage>

class QPainter;

namespace vesper::ui {

inline constexpr int kLogoWidth = 250;
inline constexpr int kLogoHeight = 59;

// A 24-bit picture of kLogoWidth x kLogoHeight pixels.
QImage DrawLogo();

// The program's icon, the logo's star and disc on a rounded tile: painted into the square
// 0..kIconUnits of the painter's coordinates (scale the painter for other sizes). Only paths
// and gradients are used, so an SVG generator records it faithfully.
inline constexpr int kIconUnits = 256;
void PaintIcon(QPainter& p);
// The icon as a picture of size x size pixels with a transparent surround.
QImage DrawIcon(int size);

}  // namespace vesper::ui
