/*
 * Builds the whole bitmap in memory as a byte string, then passes it to WriteFileBytes in one
 * call. An empty string is how the encoder tells the writer that the sizes were refused.
 */
#include "commands/BmpFile.h"

#include <cstdio>
#include <memory>

#include "commands/FileBytes.h"

namespace vesper::commands {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::int32_t kPixelsPerMetre = 3780;  // 96 dpi

// Shifting makes the byte order independent of the host: 40 in 4 bytes becomes 28 00 00 00 in hex.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Adding 3 and clearing the low two bits rounds up to a multiple of 4: width 5 gives 15 + 3 = 18,
// then 16; width 96 stays at 288.
std::uint32_t RowBytes(int width) { return (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u; }

}  // namespace

std::string EncodeBmp24(int width, int height, std::span<const std::uint32_t> pixels) {
  // The signs are tested before the casts, which would turn a negative size into a huge one. The
  // exact count keeps the pixel index below in range.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  const std::uint32_t rowBytes = RowBytes(width);
  const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height);
  std::string out;
  out.reserve(kFileHeaderSize + kInfoHeaderSize + imageBytes);
  out += "BM";
  PutLe(out, kFileHeaderSize + kInfoHeaderSize + imageBytes, 4);
  PutLe(out, 0, 4);  // reserved
  PutLe(out, kFileHeaderSize + kInfoHeaderSize, 4);
  PutLe(out, kInfoHeaderSize, 4);
  PutLe(out, static_cast<std::uint32_t>(width), 4);
  PutLe(out, static_cast<std::uint32_t>(height), 4);  // positive: rows bottom-up
  PutLe(out, 1, 2);                                   // planes
  PutLe(out, 24, 2);                                  // bits per pixel
  PutLe(out, 0, 4);                                   // BI_RGB
  PutLe(out, imageBytes, 4);
  PutLe(out, kPixelsPerMetre, 4);
  PutLe(out, kPixelsPerMetre, 4);
  PutLe(out, 0, 4);  // colours used
  PutLe(out, 0, 4);  // important colours
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      out.push_back(static_cast<char>(p & 0xFF));          // blue
      out.push_back(static_cast<char>((p >> 8) & 0xFF));   // green
      out.push_back(static_cast<char>((p >> 16) & 0xFF));  // red
    }
    // Adds 0 to 3 zero bytes; for width 5 it is 16 - 15 = 1.
    out.append(rowBytes - static_cast<std::uint32_t>(width) * 3, '\0');
  }
  return out;
}

bool WriteBmp24(const std::filesystem::path& path, int width, int height, std::span<const std::uint32_t> pixels) {
  const std::string bytes = EncodeBmp24(width, height, pixels);
  if (bytes.empty()) return false;
  return WriteFileBytes(path, bytes);
}

}  // namespace vesper::commands
