// GCZ: a 32-byte header, the blocks' offsets and Adler-32 sums, then each block as one zlib
// stream (or as it is, flagged, when zlib does not make it smaller). All numbers little-endian.
// The sub-type is 1, which both peers read (one of them reads no other).

#include <vector>

#include "Adler32.h"
#include "Compress.h"
#include "FormatWriters.h"

namespace vesper {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint32_t kMagic = 0xB10BC001u;
constexpr std::uint32_t kSubType = 1;
constexpr std::uint64_t kStoredFlag = std::uint64_t{1} << 63;

void PutLe(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

class GczWriter final : public ContainerWriter {
 public:
  GczWriter(int fd, std::uint64_t discSize, std::uint32_t blockSize, int level)
      : ContainerWriter(fd, discSize, blockSize), level_(level),
        count_((discSize + blockSize - 1) / blockSize), dataStart_(kHeaderSize + 12 * count_) {}

  bool Begin(std::string&) override { return true; }

  void Encode(std::uint64_t, std::span<const unsigned char> piece, EncodedPiece& out) const override {
    // The last block is compressed as a whole block, padded with zeros.
    std::vector<unsigned char> padded;
    if (piece.size() < pieceSize_) {
      padded.assign(piece.begin(), piece.end());
      padded.resize(pieceSize_, 0);
      piece = padded;
    }
    if (!DeflateZlib(piece, level_, out.bytes, out.error)) return;
    out.compressed = out.bytes.size() < piece.size();
    if (!out.compressed) out.bytes.assign(piece.begin(), piece.end());
    out.checksum = Adler32(out.bytes);
  }

  bool Put(std::uint64_t, std::span<const unsigned char>, const EncodedPiece& encoded, std::string& why) override {
    if (!WriteAt(dataStart_ + dataSize_, encoded.bytes, why)) return false;
    offsets_.push_back(dataSize_ | (encoded.compressed ? 0 : kStoredFlag));
    sums_.push_back(encoded.checksum);
    dataSize_ += encoded.bytes.size();
    return true;
  }

  bool Finish(std::string& why) override {
    std::vector<unsigned char> head(dataStart_, 0);
    PutLe(head, 0, kMagic, 4);
    PutLe(head, 4, kSubType, 4);
    PutLe(head, 8, dataSize_, 8);
    PutLe(head, 16, discSize_, 8);
    PutLe(head, 24, pieceSize_, 4);
    PutLe(head, 28, count_, 4);
    for (std::size_t b = 0; b < offsets_.size(); ++b) {
      PutLe(head, kHeaderSize + 8 * b, offsets_[b], 8);
      PutLe(head, kHeaderSize + 8 * count_ + 4 * b, sums_[b], 4);
    }
    return WriteAt(0, head, why);
  }

 private:
  int level_;
  std::uint64_t count_;
  std::uint64_t dataStart_;
  std::uint64_t dataSize_ = 0;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> sums_;
};

}  // namespace

std::unique_ptr<ContainerWriter> MakeGczWriter(int fd, std::uint64_t discSize, std::uint32_t blockSize, int level) {
  return std::make_unique<GczWriter>(fd, discSize, blockSize, level);
}

}  // namespace vesper
