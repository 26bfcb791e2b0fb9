/*
 * Derives banner sizes from the version tag and converts RGB5A3 pixels by shifting each channel
 * into the top bits of its byte.
 */
#include "Banner.h"

namespace vesper {

int BannerRecordCount(std::string_view version) {
  return version == banner::kOneRecordVersion ? 1 : banner::kLanguages;
}

std::int32_t BannerLayoutSize(std::string_view version) {
  return banner::kRecordsOffset + BannerRecordCount(version) * banner::kRecordSize;
}

std::uint32_t Rgb5a3ToColor(std::uint16_t p) {
  const std::uint32_t v = p;
  if (v & 0x8000) {
    // The low three bits of each byte stay zero, so 0xFFFF becomes 0x00F8F8F8.
    return ((v & 0x001F) << 3) | ((v & 0x03E0) << 6) | ((v & 0x7C00) << 9);
  }
  return ((v & 0x000F) << 4) | ((v & 0x00F0) << 8) | ((v & 0x0F00) << 12);
}

std::uint32_t Rgb5a3ToArgb(std::uint16_t p) {
  std::uint32_t alpha = 0xFF;
  if (!(p & 0x8000)) {
    const std::uint32_t a3 = (p >> 12) & 0x7;
    // For a3 = 5 this is 0xA0 | 0x14 | 0x02 = 0xB6; 7 gives 0xFF.
    alpha = (a3 << 5) | (a3 << 2) | (a3 >> 1);  // 3 bits spread over 8
  }
  return (alpha << 24) | Rgb5a3ToColor(p);
}

}  // namespace vesper
