#include "GczReader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Adler32.h"
#include "ContainerReader.h"
#include "Decompress.h"
#include "FormatText.h"
#include "core/ByteOrder.h"
#include "core/ImageIo.h"

using vesper::formats::Cat;
using vesper::formats::Hex;

namespace vesper {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint64_t kStoredFlag = std::uint64_t{1} << 63;
// Blocks outside these sizes are damage: the peers write 16 KiB to 2 MiB. (Tiny blocks would
// make the tables, held in memory, as large as the disc.)
constexpr std::uint32_t kMinBlockSize = 4096;
constexpr std::uint32_t kMaxBlockSize = 64u << 20;

class GczSource final : public PieceSource {
 public:
  GczSource(std::FILE* stream, std::uint32_t blockSize, std::uint64_t dataStart, std::uint64_t dataSize,
            std::vector<std::uint64_t> offsets, std::vector<std::uint32_t> sums)
      : stream_(stream), blockSize_(blockSize), dataStart_(dataStart), dataSize_(dataSize),
        offsets_(std::move(offsets)), sums_(std::move(sums)) {}

  DiscPiece Locate(std::uint64_t offset) const override {
    const std::uint64_t block = offset / blockSize_;
    return {block, block * blockSize_, blockSize_, false};
  }

  std::string Name(const DiscPiece& piece) const override { return Cat("GCZ block ", piece.key); }

  bool Decode(const DiscPiece& piece, std::vector<unsigned char>& out, std::string& why) const override {
    const std::uint64_t b = piece.key;
    if (b >= offsets_.size()) {
      why = "no such block in the table";
      return false;
    }
    const bool stored = (offsets_[b] & kStoredFlag) != 0;
    const std::uint64_t start = offsets_[b] & ~kStoredFlag;
    const std::uint64_t end = b + 1 < offsets_.size() ? offsets_[b + 1] & ~kStoredFlag : dataSize_;
    if (start > end || end > dataSize_) {
      why = Cat("its data at ", Hex(start), "-", Hex(end), " of the data area lies outside it (", dataSize_, " bytes)");
      return false;
    }
    if (end - start > std::uint64_t{blockSize_} + (blockSize_ >> 4) + 1024) {
      why = Cat("stored size ", end - start, " is more than a block can need");
      return false;
    }
    // A block kept uncompressed is read straight into its place; a compressed one beside it.
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (stored && length < blockSize_) {
      why = Cat("stored uncompressed in ", length, " bytes, ", blockSize_, " expected");
      return false;
    }
    std::vector<unsigned char> compressed;
    std::vector<unsigned char>& raw = stored ? out : compressed;
    raw.resize(length);
    const IoResult r = ImageIo(stream_).ReadAt(static_cast<std::int64_t>(dataStart_ + start), raw.data(), raw.size());
    if (r.bytes < raw.size()) {
      why = Cat("its data at ", Hex(dataStart_ + start), " lies past the end of the file");
      return false;
    }
    const std::uint32_t sum = Adler32(raw);
    if (sum != sums_[b]) {
      why = Cat("Adler-32 ", Hex(sum), " of its stored bytes does not match the table's ", Hex(sums_[b]));
      return false;
    }
    out.resize(blockSize_);
    return stored || InflateZlib(compressed, out, why);
  }

 private:
  std::FILE* stream_;
  std::uint32_t blockSize_;
  std::uint64_t dataStart_;
  std::uint64_t dataSize_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> sums_;
};

}  // namespace

std::unique_ptr<DiscReader> OpenGcz(std::FILE* stream, std::string& error) {
  const ImageIo io(stream);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(io.Size(), 0));
  std::array<unsigned char, kHeaderSize> header{};
  if (io.ReadAt(0, header.data(), header.size()).bytes < header.size()) {
    error = Cat("GCZ: the header is cut short (", fileSize, " of ", kHeaderSize, " bytes)");
    return nullptr;
  }
  if (ReadLe32(header.data()) != 0xB10BC001u) {
    error = "GCZ: no GCZ magic at 0x0";
    return nullptr;
  }
  const std::uint64_t dataSize = ReadLe64(header.data() + 8);
  const std::uint64_t discSize = ReadLe64(header.data() + 16);
  const std::uint32_t blockSize = ReadLe32(header.data() + 24);
  const std::uint32_t blockCount = ReadLe32(header.data() + 28);
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) {
    error = Cat("GCZ: block size ", blockSize, " at 0x18 is not usable");
    return nullptr;
  }
  if (discSize > kMaxContainerDiscSize) {
    error = Cat("GCZ: disc size ", discSize, " at 0x10 is more than any disc");
    return nullptr;
  }
  if (blockCount != (discSize + blockSize - 1) / blockSize) {
    error = Cat("GCZ: block count ", blockCount, " at 0x1C does not match the disc size ", discSize,
                " in blocks of ", blockSize);
    return nullptr;
  }
  const std::uint64_t dataStart = kHeaderSize + std::uint64_t{12} * blockCount;
  if (dataStart > fileSize) {
    error = Cat("GCZ: the block tables (", blockCount, " blocks, to ", Hex(dataStart), ") are cut short by the end of the file at ",
                Hex(fileSize));
    return nullptr;
  }
  if (dataSize > fileSize - dataStart) {
    error = Cat("GCZ: the data area (", dataSize, " bytes from ", Hex(dataStart), ") reaches past the end of the file at ",
                Hex(fileSize));
    return nullptr;
  }
  std::vector<unsigned char> tables(static_cast<std::size_t>(dataStart - kHeaderSize));
  if (io.ReadAt(kHeaderSize, tables.data(), tables.size()).bytes < tables.size()) {
    error = "GCZ: the block tables cannot be read";
    return nullptr;
  }
  std::vector<std::uint64_t> offsets(blockCount);
  std::vector<std::uint32_t> sums(blockCount);
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    offsets[b] = ReadLe64(tables.data() + 8 * std::size_t{b});
    sums[b] = ReadLe32(tables.data() + 8 * std::size_t{blockCount} + 4 * std::size_t{b});
  }
  ContainerInfo info;
  info.format = DiscFormat::Gcz;
  info.compression = "zlib";
  info.blockSize = blockSize;
  info.storedSize = fileSize;
  info.discSize = discSize;
  return std::make_unique<ContainerReader>(
      info, std::make_unique<GczSource>(stream, blockSize, dataStart, dataSize, std::move(offsets), std::move(sums)));
}

}  // namespace vesper
