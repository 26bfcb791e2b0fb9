#pragma once
// The zero runs of ImageWriter (commands reach an image's file only through one): zeros over
// many stretches of a file, as the wipe writes them, straight to the file: each
// stretch as positioned writes of at most 1 MiB, all from one shared buffer of zeros. Holes of
// a sparse file read as zeros already and are left alone (SEEK_DATA, SEEK_HOLE): they cost no
// write and, above all, no disk space; they count as zeroed all the same. The writes
// go to the kernel in batches (up to kBatchWrites writes or kBatchBytes bytes) through io_uring,
// one system call a batch; where io_uring cannot be set up (an old kernel, a sandbox that
// refuses it) they go one pwrite each. Between batches the caller hears how far it got and may
// stop. The stream is flushed before the first write, so nothing it buffered is lost or read
// stale, and its position is never moved. Flush() then puts the writes on the disk.
//
// The environment variable VESPER_PLAIN_WRITES=1 forces the one-pwrite-each path, for tests and
// for measuring what the batches save.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

#include "UsedSpace.h"

namespace vesper {

struct ZeroWriteResult {
  std::int64_t bytesWritten = 0;
  std::int64_t bytesInHoles = 0;  // bytes of the stretches that lay in holes of the file
  bool failed = false;     // a write failed or wrote less than asked
  bool cancelled = false;  // the caller asked to stop between batches
  int error = 0;           // the system's reason (errno) for the failure, when it gave one
  bool Ok() const { return !failed && !cancelled; }
  std::int64_t BytesZeroed() const { return bytesWritten + bytesInHoles; }
};

class ZeroWriter {
 public:
  static constexpr unsigned kBatchWrites = 1024;
  static constexpr std::int64_t kBatchBytes = std::int64_t{64} << 20;

  // Called after each batch with the bytes this Write has zeroed so far (written, or found in
  // holes); false stops.
  using BetweenBatches = std::function<bool(std::int64_t zeroed)>;

  explicit ZeroWriter(std::FILE* image);
  ~ZeroWriter();
  ZeroWriter(const ZeroWriter&) = delete;
  ZeroWriter& operator=(const ZeroWriter&) = delete;

  // Zeros over every extent (each at or after 0), stopping at the first failed write.
  ZeroWriteResult Write(std::span<const Extent> extents, const BetweenBatches& between = {});
  // Flushes the stream and the file's data to the disk; false when either failed.
  bool Flush();
  // The system's reason (errno) for the last failed write or flush; 0 when none was given.
  int LastError() const { return error_; }
  // True when the writes go through io_uring.
  bool Batched() const { return ring_ != nullptr; }

 private:
  struct Ring;
  bool WriteBatch(std::span<const Extent> writes, std::int64_t& written);

  std::FILE* image_;
  int fd_;
  std::unique_ptr<Ring> ring_;
  int error_ = 0;
};

}  // namespace vesper
