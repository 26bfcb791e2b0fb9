#pragma once
// A small PNG writer for vesper-cli: 8-bit RGBA, no interlace, rows unfiltered, compressed
// with zlib. Enough for the banner icon with its RGB5A3 alpha.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vesper::cli {

// The file's bytes for width x height pixels, row-major, top row first, each 0xAARRGGBB.
// Empty when the sizes do not match.
std::string EncodePngRgba(int width, int height, std::span<const std::uint32_t> pixels);

// Writes the PNG to path, replacing an existing file. False when it cannot be written.
bool WritePngRgba(const std::filesystem::path& path, int width, int height, std::span<const std::uint32_t> pixels);

}  // namespace vesper::cli
