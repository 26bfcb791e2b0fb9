/*
 * Turns a banner's stored 16-bit pixels into row-major 0xAARRGGBB pixels, or draws a white
 * outlined rectangle when the session has no banner loaded.
 */
#include "commands/BannerPicture.h"

namespace vesper::commands {

namespace {
constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
}  // namespace

BannerPicture IconPicture(const BannerImage& pixels, bool keepAlpha) {
  BannerPicture picture{};
  for (int n = 0; n < banner::kIconPixels; ++n) {
    const std::uint16_t p = pixels[static_cast<std::size_t>(n)];
    // Without keepAlpha, OR-ing in kOpaque sets the alpha byte to FF whatever Rgb5a3ToColor leaves
    // there.
    const std::uint32_t colour = keepAlpha ? Rgb5a3ToArgb(p) : (kOpaque | Rgb5a3ToColor(p));
    picture[static_cast<std::size_t>(IconPixelY(n) * kPictureWidth + IconPixelX(n))] = colour;
  }
  return picture;
}

BannerPicture BlankPicture(std::uint32_t outline) {
  BannerPicture picture{};
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      const bool edge = x == 0 || y == 0 || x == kPictureWidth - 1 || y == kPictureHeight - 1;
      picture[static_cast<std::size_t>(y * kPictureWidth + x)] = edge ? outline : kWhite;
    }
  }
  return picture;
}

std::uint32_t LastIconColour(const BannerImage& pixels) {
  // Combines the colour as IconPicture does by default, so a later blank outline matches that
  // pixel as painted without keepAlpha.
  return kOpaque | Rgb5a3ToColor(pixels[static_cast<std::size_t>(banner::kIconPixels - 1)]);
}

BannerPicture PanelPicture(const Session& session) {
  return session.BannerLoaded ? IconPicture(session.BannerPixels) : BlankPicture(session.BlankOutline);
}

}  // namespace vesper::commands
