#pragma once
// GCZ: the disc in blocks of one size, each a zlib stream of a whole block or stored as it is,
// found through a table of offsets and checked by a table of Adler-32 sums of the stored bytes.

#include <cstdio>
#include <memory>
#include <string>

#include "DiscReader.h"

namespace vesper {

// Null with the reason in error when the header or its tables are not usable.
std::unique_ptr<DiscReader> OpenGcz(std::FILE* stream, std::string& error);

}  // namespace vesper
