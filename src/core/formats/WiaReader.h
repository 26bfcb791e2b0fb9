#pragma once
// WIA: the disc in groups of one chunk each, stored as they are, as PURGE segments, or with
// bzip2, LZMA or LZMA2 (GameCube discs only: Wii partitions are not read).

#include <cstdio>
#include <memory>
#include <string>

#include "DiscReader.h"

namespace vesper {

// Null with the reason in error when the headers or tables are not usable.
std::unique_ptr<DiscReader> OpenWia(std::FILE* stream, std::string& error);

}  // namespace vesper
