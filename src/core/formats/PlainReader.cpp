#include "PlainReader.h"

#include <cstdint>
#include <cstring>

#include "core/ImageIo.h"
#include "FormatText.h"

namespace vesper {

std::size_t PlainReader::ReadAt(std::uint64_t offset, std::span<unsigned char> out) {
  std::size_t got = 0;
  if (offset <= static_cast<std::uint64_t>(INT64_MAX) && !out.empty()) {
    const IoResult r = ImageIo(stream_).ReadAt(static_cast<std::int64_t>(offset), out.data(), out.size());
    got = r.bytes;
    if (r.failed) NoteFault(formats::Cat("the image cannot be read at ", formats::Hex(offset + got)));
  }
  std::memset(out.data() + got, 0, out.size() - got);
  return got;
}

std::uint64_t PlainReader::Size() const {
  const std::int64_t size = ImageIo(stream_).Size();
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

ContainerInfo PlainReader::Info() const {
  ContainerInfo info;
  info.format = DiscFormat::Plain;
  info.storedSize = info.discSize = Size();
  info.rebuilt = Rebuilt();
  return info;
}

int PlainReader::PlainDescriptor() const { return ImageIo(stream_).Descriptor(); }

}  // namespace vesper
