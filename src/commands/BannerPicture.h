#pragma once
// The banner panel's 96 x 32 picture as pixels: the decoded icon, or the blank picture (white
// with a one-pixel outline) while no banner is loaded. The window paints it and the bitmap
// export saves it, so both show the same pixels. The outline is drawn in the panel's pen
// colour: black until an icon has been drawn, afterwards the colour of the last icon pixel
// drawn (pixel 3071, the last in the order stored).

#include <array>
#include <cstdint>

#include "commands/Session.h"
#include "core/Banner.h"

namespace vesper::commands {

inline constexpr int kPictureWidth = banner::kIconWidth;    // 96
inline constexpr int kPictureHeight = banner::kIconHeight;  // 32

// Row-major, top row first; each pixel 0xAARRGGBB.
using BannerPicture = std::array<std::uint32_t, kPictureWidth * kPictureHeight>;

// The icon, each pixel placed by the tile order. Colours by Rgb5a3ToColor, fully opaque; with
// keepAlpha the RGB5A3 alpha is kept (Rgb5a3ToArgb).
BannerPicture IconPicture(const BannerImage& pixels, bool keepAlpha = false);

inline constexpr std::uint32_t kBlankOutlineAtStart = 0xFF000000u;  // black

// White with a one-pixel outline of the given colour (0xAARRGGBB).
BannerPicture BlankPicture(std::uint32_t outline = kBlankOutlineAtStart);

// The colour the icon leaves the pen in: that of its last pixel drawn.
std::uint32_t LastIconColour(const BannerImage& pixels);

// What the panel shows: the icon while a banner is loaded, the blank picture otherwise.
BannerPicture PanelPicture(const Session& session);

}  // namespace vesper::commands
