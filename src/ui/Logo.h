#pragma once
// The About box's picture: an evening star over the rim of a disc, with the program's name.

#include <QImage>

namespace vesper::ui {

inline constexpr int kLogoWidth = 250;
inline constexpr int kLogoHeight = 59;

// A 24-bit picture of kLogoWidth x kLogoHeight pixels.
QImage DrawLogo();

}  // namespace vesper::ui
