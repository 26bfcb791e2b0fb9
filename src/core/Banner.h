#pragma once
// Layout of the banner file "opening.bnr" and the decoding of its icon pixels.

#include <array>
#include <cstdint>
#include <string_view>

namespace vesper {

inline constexpr std::string_view kBannerFileName = "opening.bnr";

namespace banner {
constexpr std::int32_t kVersionOffset = 0x0000;
constexpr std::int32_t kVersionLength = 4;
constexpr std::int32_t kIconOffset = 0x0020;
constexpr std::int32_t kIconWidth = 96;
constexpr std::int32_t kIconHeight = 32;
constexpr std::int32_t kIconPixels = kIconWidth * kIconHeight;  // 3072
constexpr std::int32_t kIconBytes = kIconPixels * 2;            // 6144
constexpr std::int32_t kRecordsOffset = 0x1820;
constexpr std::int32_t kRecordSize = 0x140;  // 320
constexpr std::int32_t kLanguages = 6;

// Fields inside one language record.
constexpr std::int32_t kShortNameOffset = 0;
constexpr std::int32_t kShortNameLength = 32;
constexpr std::int32_t kLongNameOffset = 64;
constexpr std::int32_t kLongNameLength = 64;
constexpr std::int32_t kMakerOffset = 128;
constexpr std::int32_t kMakerLength = 64;
constexpr std::int32_t kCommentOffset = 192;
constexpr std::int32_t kCommentLength = 128;

constexpr std::string_view kOneRecordVersion = "BNR1";
}  // namespace banner

using BannerImage = std::array<std::uint16_t, banner::kIconPixels>;

// Number of language records a banner of this version holds: 1 for exactly "BNR1", 6 otherwise.
int BannerRecordCount(std::string_view version);

// Bytes a banner of this version needs: 6496 for "BNR1", 8096 otherwise.
std::int32_t BannerLayoutSize(std::string_view version);

// Where pixel n (0..3071, in stored order) lies in the 96 x 32 picture.
constexpr int IconPixelX(int n) { return 4 * ((n / 16) % 24) + (n % 4); }
constexpr int IconPixelY(int n) { return 4 * (n / 384) + ((n / 4) % 4); }

// One RGB5A3 pixel (host order) to 0x00RRGGBB. Alpha is ignored.
std::uint32_t Rgb5a3ToColor(std::uint16_t p);

// One RGB5A3 pixel to 0xAARRGGBB, keeping the 3-bit alpha (opaque for the 5-bit form).
std::uint32_t Rgb5a3ToArgb(std::uint16_t p);

}  // namespace vesper
