#pragma once
// Reading a file once for its checksums. The whole file: one reader fills a small ring of
// buffers and CRC32, MD5 and SHA-1 each run on a thread of their own over the same buffers, so
// the run takes as long as the slowest of the three (MD5, which cannot be split). A stretch of
// a file (one file of a disc): CRC32 and SHA-1 on the calling thread. Runs that go on side by
// side may share one MD5 engine instead of an MD5 thread each.

#include <cstdint>
#include <functional>
#include <optional>

#include "hash/Digests.h"

namespace vesper::hash {
class Md5Engine;
}

namespace vesper::hash {

// Called on the calling thread with the bytes read so far and the file's size; false stops.
using HashProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

enum class HashStatus { Done, Cancelled, ReadFailed };

struct HashOutcome {
  HashStatus status = HashStatus::Done;
  Digests digests;  // meaningful when Done
  int error = 0;    // errno of a failed read (0 when the file ended early)
};

// Where a run's bytes come from: their count and positioned reads, which give up to n bytes at
// offset (fewer only at the end or on an error) or -1 with errno set.
struct ByteSource {
  std::uint64_t size = 0;
  std::function<std::int64_t(std::uint64_t offset, std::uint8_t* dst, std::size_t n)> read;
};

// Hashes the file open as fd from its first byte to its size when the run starts, through
// positioned reads (the descriptor's offset is left alone). Memory: 8 buffers of 1 MiB. Only
// the digests in `which` are computed (a run without MD5 is about three times as fast). With an
// engine, the MD5 is computed there, beside the other runs it serves.
HashOutcome HashWholeFile(int fd, const HashProgress& progress = {}, DigestSet which = kAllDigests,
                          Md5Engine* md5 = nullptr);
// The same over any source of bytes (a disc inside a container).
HashOutcome HashWhole(const ByteSource& source, const HashProgress& progress = {}, DigestSet which = kAllDigests,
                      Md5Engine* md5 = nullptr);

struct StretchDigests {
  std::uint32_t crc32 = 0;
  Sha1Digest sha1{};
};

// CRC32 and SHA-1 of length bytes at offset of fd; bytes past the end of the file count as
// zeros, as the image's reads give them. nullopt when a read fails.
std::optional<StretchDigests> HashStretch(int fd, std::uint64_t offset, std::uint64_t length);
std::optional<StretchDigests> HashStretch(const ByteSource& source, std::uint64_t offset, std::uint64_t length);

}  // namespace vesper::hash
