#pragma once
// The banner panel's picture as an image to draw on a screen: one device pixel per picture
// pixel, or a whole multiple of them on a screen with two or more device pixels per point;
// never smoothed.

#include <QImage>

#include "commands/BannerPicture.h"

namespace vesper::ui {

QImage PanelImage(const commands::BannerPicture& picture, qreal devicePixelRatio);

}  // namespace vesper::ui
