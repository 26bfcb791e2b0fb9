#pragma once
// RVZ: WIA's layout with Zstandard added, groups that may be stored uncompressed, and junk
// stored as the generator's seed ("packed" groups), which the disc's junk generator expands.

#include <cstdio>
#include <memory>
#include <string>

#include "DiscReader.h"

namespace vesper {

// Null with the reason in error when the headers or tables are not usable.
std::unique_ptr<DiscReader> OpenRvz(std::FILE* stream, std::string& error);

}  // namespace vesper
