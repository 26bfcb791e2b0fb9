#pragma once
// Writes zeros over many stretches of the image, as the wipe does: one positioned write per
// stretch (per MiB of a long one) straight to the file, instead of a seek, a 4096-byte block
// loop and a flush per stretch through the stream. The stream is flushed before the first
// write and after the last, so that nothing buffered is lost or read stale; its position is
// never moved.

#include <cstdint>
#include <cstdio>

#include "core/UsedSpace.h"
#include "core/BlockTransfer.h"

namespace vesper::commands {

class ZeroWriter {
 public:
  explicit ZeroWriter(std::FILE* image);
  ~ZeroWriter();
  ZeroWriter(const ZeroWriter&) = delete;
  ZeroWriter& operator=(const ZeroWriter&) = delete;

  // Zeros over e (which must lie at or after 0). progress gets the bytes written so far.
  TransferResult Write(const Extent& e, const TransferProgress& progress = {});

 private:
  std::FILE* image_;
};

}  // namespace vesper::commands
