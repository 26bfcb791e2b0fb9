#pragma once
// Copying a stretch of the image into a host file inside the kernel (copy_file_range), with the
// block copy as its fallback.

#include <cstdint>
#include <cstdio>

#include "BlockTransfer.h"

namespace vesper {

// CopyOut of a stretch of a file into out, from out's start, cut at the file's end: a range
// that runs past the end copies the bytes that exist and says readShort, so a damaged length
// never fills the disk. The bytes move inside the kernel (copy_file_range) where it allows,
// else through CopyOut's 4096-byte blocks; either way the stream keeps its position.
TransferResult CopyOutOfImage(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                              const TransferProgress& progress = {});

class GCISO;
// CopyOut of a stretch of the disc of any image into out, from out's start, cut at the disc's
// end: a range that runs past the end copies the bytes that exist and says readShort, so a
// damaged length never fills the disk. A plain image's bytes move inside the kernel
// (copy_file_range) where it allows; otherwise, and for a container, they are read through the
// disc's reader and written in blocks of 1 MiB (a part the container cannot decode reads as
// zeros and says readShort). The image stream keeps its position.
TransferResult CopyOutOfDisc(GCISO& iso, std::FILE* out, std::int32_t offset, std::int32_t length,
                             const TransferProgress& progress = {});

// The other way: the first length bytes of a host file to offset in the image, inside the
// kernel where it allows, else through CopyIn's blocks. A source that ends early says readShort.
TransferResult CopyIntoImage(std::FILE* source, std::FILE* image, std::int64_t offset, std::int64_t length,
                             const TransferProgress& progress = {});

}  // namespace vesper
