#pragma once
// The open image's stream, for the tests and fuzz targets that look at the stream itself (its
// position, its buffer); the program reaches it only through the reader and the writer.

#include <cstdio>

#include "core/GCISO.h"

namespace vesper {

struct GCISOStreamAccess {
  static std::FILE* Stream(const GCISO& iso) { return iso.Stream(); }
};

}  // namespace vesper

namespace vesper::testing {

inline std::FILE* StreamOf(const GCISO& iso) { return GCISOStreamAccess::Stream(iso); }

}  // namespace vesper::testing
