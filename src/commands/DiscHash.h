#pragma once
// The checksums of the open image's disc: the disc a container holds, never the container
// file's own bytes (for a plain image they are the same file).

#include <cstdint>
#include <optional>
#include <string>

#include "core/GCISO.h"
#include "hash/FileHasher.h"

namespace vesper::commands {

// CRC32, MD5 and SHA-1 of the whole disc (or those of them in `which`). A part of a container
// that cannot be decoded makes the run fail (ReadFailed, EIO). With an engine, the MD5 is
// computed there (see HashWhole).
hash::HashOutcome HashDisc(GCISO& iso, const hash::HashProgress& progress = {},
                           hash::DigestSet which = hash::kAllDigests, hash::Md5Engine* md5 = nullptr);
// CRC32 and SHA-1 of a stretch of the disc (one file); nullopt when it cannot be read.
std::optional<hash::StretchDigests> HashDiscStretch(GCISO& iso, std::uint64_t offset, std::uint64_t length);

// The window's line on opening or hashing an NKit image, whose hashes are not the original
// dump's.
inline constexpr const char* kRebuiltLine =
    "注意: 这是 NKit 映像: 从原始转储重建的光盘, 不是原始转储本身; 它的 SHA-1 和 MD5 不是原始光盘的.";

}  // namespace vesper::commands
