#include "CisoReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/ImageIo.h"
#include "core/Layout.h"
#include "FormatText.h"

using vesper::formats::Cat;
using vesper::formats::Hex;

namespace vesper {

namespace {

constexpr std::size_t kHeaderSize = 0x8000;
constexpr std::size_t kMapOffset = 8;
constexpr std::size_t kMapEntries = kHeaderSize - kMapOffset;

}  // namespace

std::unique_ptr<DiscReader> CisoReader::Open(std::FILE* stream, std::string& error) {
  const ImageIo io(stream);
  std::vector<unsigned char> header(kHeaderSize);
  const IoResult r = io.ReadAt(0, header.data(), header.size());
  if (r.bytes < header.size()) {
    error = Cat("CISO: the header is cut short (", r.bytes, " of ", kHeaderSize, " bytes)");
    return nullptr;
  }
  if (std::memcmp(header.data(), "CISO", 4) != 0) {
    error = "CISO: no CISO magic at 0x0";
    return nullptr;
  }
  const std::uint32_t blockSize = ReadLe32(header.data() + 4);
  if (blockSize < 0x200 || (blockSize & (blockSize - 1)) != 0) {
    error = Cat("CISO: block size ", blockSize, " at 0x4 is not a power of two of at least 512");
    return nullptr;
  }
  std::unique_ptr<CisoReader> reader(new CisoReader(stream));
  reader->blockSize_ = blockSize;
  reader->fileSize_ = static_cast<std::uint64_t>(std::max<std::int64_t>(io.Size(), 0));
  reader->storedIndex_.assign(kMapEntries, -1);
  std::int32_t stored = 0;
  std::size_t last = 0;
  for (std::size_t b = 0; b < kMapEntries; ++b) {
    if (header[kMapOffset + b] != 0) {
      reader->storedIndex_[b] = stored++;
      last = b + 1;
    }
  }
  // A full disc rarely ends on a block boundary: its last block reaches past the disc's end.
  const std::uint64_t storedEnd = std::uint64_t{blockSize} * last;
  const std::uint64_t lastStart = last == 0 ? 0 : storedEnd - blockSize;
  const auto fullDisc = static_cast<std::uint64_t>(layout::kStandardDiscSize);
  reader->discSize_ = lastStart >= fullDisc ? storedEnd : fullDisc;
  if (reader->discSize_ > kMaxContainerDiscSize) {
    error = Cat("CISO: block ", last - 1, " of ", blockSize, " bytes is stored, ", storedEnd, " bytes into the disc: more than any disc");
    return nullptr;
  }
  return reader;
}

std::size_t CisoReader::ReadAt(std::uint64_t offset, std::span<unsigned char> out) {
  const std::size_t want =
      offset < discSize_ ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), discSize_ - offset)) : 0;
  const ImageIo io(stream_);
  std::size_t done = 0;
  while (done < want) {
    const std::uint64_t at = offset + done;
    const std::uint64_t block = at / blockSize_;
    const std::uint64_t within = at % blockSize_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want - done, blockSize_ - within));
    const std::int32_t index = block < storedIndex_.size() ? storedIndex_[block] : -1;
    if (index < 0) {
      std::memset(out.data() + done, 0, take);
    } else {
      const std::uint64_t from = kHeaderSize + std::uint64_t(index) * blockSize_ + within;
      const IoResult r = io.ReadAt(static_cast<std::int64_t>(from), out.data() + done, take);
      if (r.bytes < take) {
        NoteFault(Cat("CISO block ", block, " (disc ", Hex(block * blockSize_), "): stored at ", Hex(from - within),
                      r.failed ? ", where the file cannot be read" : Cat(", past the end of the file (", fileSize_, " bytes)")));
        done += r.bytes;
        break;
      }
    }
    done += take;
  }
  std::memset(out.data() + done, 0, out.size() - done);
  return done;
}

ContainerInfo CisoReader::Info() const {
  ContainerInfo info;
  info.format = DiscFormat::Ciso;
  info.blockSize = blockSize_;
  info.storedSize = fileSize_;
  info.discSize = discSize_;
  info.rebuilt = Rebuilt();
  return info;
}

}  // namespace vesper
