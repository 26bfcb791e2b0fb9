#pragma once
// A small writer of uncompressed 24-bit Windows bitmaps: the 54-byte header (file header and
// BITMAPINFOHEADER), rows bottom-up, each padded to a multiple of 4 bytes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vesper::commands {

// The file's bytes for a picture of width x height pixels, row-major, top row first, each
// pixel 0x..RRGGBB (the top byte is ignored). Empty when the sizes do not match.
std::string EncodeBmp24(int width, int height, std::span<const std::uint32_t> pixels);

// Writes the bitmap to path, replacing an existing file. False when it cannot be written.
bool WriteBmp24(const std::filesystem::path& path, int width, int height, std::span<const std::uint32_t> pixels);

}  // namespace vesper::commands
