#pragma once
// Copying a stretch of the image into a host file inside the kernel (copy_file_range), with the
// block copy as its fallback.

#include <cstdint>
#include <cstdio>

#include "BlockTransfer.h"

namespace vesper {

// CopyOut of a stretch of the image into out, from out's start, cut at the image's end: a
// range that runs past the end copies the bytes that exist and says readShort, so a damaged
// length never fills the disk. The bytes move inside the kernel (copy_file_range) where it
// allows, else through CopyOut's 4096-byte blocks; either way the image stream keeps its
// position.
TransferResult CopyOutOfImage(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                              const TransferProgress& progress = {});

class GCISO;
// CopyOutOfImage for the disc of any image: a plain image's bytes go as CopyOutOfImage moves
// them (inside the kernel where it allows); a container's are decoded and written in blocks of
// 1 MiB. Either way the copy is cut at the disc's end (readShort), a part the container cannot
// decode reads as zeros and says readShort, and the image stream keeps its position.
TransferResult CopyOutOfDisc(GCISO& iso, std::FILE* out, std::int32_t offset, std::int32_t length,
                             const TransferProgress& progress = {});

// The other way: the first length bytes of a host file to offset in the image, inside the
// kernel where it allows, else through CopyIn's blocks. A source that ends early says readShort.
TransferResult CopyIntoImage(std::FILE* source, std::FILE* image, std::int64_t offset, std::int64_t length,
                             const TransferProgress& progress = {});

}  // namespace vesper
