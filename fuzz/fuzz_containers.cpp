// Opens the input as a disc image file of any format and reads its disc through the reader
// that the file's first bytes pick: where a disc's readers look first, a stretch in order (which
// starts the reading ahead), and across the disc's end. A file that does not open says why; a
// read gives no more than asked, zeros for what did not come from the disc, and nothing past
// the disc's end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzImage.h"
#include "core/FileHandle.h"
#include "core/formats/DiscReader.h"

using namespace vesper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryImage image(data, size);
  UniqueFile file(std::fopen(image.Path().c_str(), "rb"));
  VESPER_FUZZ_CHECK(file != nullptr);
  fuzz::ReadsFromMemory memory(file.get(), data, size);
  const DiscOpen open = OpenDiscReader(file.get());
  if (!open.reader) {
    VESPER_FUZZ_CHECK(!open.error.empty());
    return 0;
  }
  DiscReader& reader = *open.reader;
  const ContainerInfo info = reader.Info();
  const std::uint64_t discSize = reader.Size();
  VESPER_FUZZ_CHECK(info.discSize == discSize);
  VESPER_FUZZ_CHECK(info.storedSize == size);
  VESPER_FUZZ_CHECK((reader.PlainDescriptor() >= 0) == (info.format == DiscFormat::Plain));

  std::vector<unsigned char> buffer(64 * 1024);
  const auto read = [&](std::uint64_t offset, std::size_t n) {
    std::fill_n(buffer.begin(), n, 0xA5);
    const std::size_t got = reader.ReadAt(offset, std::span(buffer).first(n));
    VESPER_FUZZ_CHECK(got <= n);
    VESPER_FUZZ_CHECK(offset < discSize || got == 0);
    VESPER_FUZZ_CHECK(offset >= discSize || got <= discSize - offset);
    VESPER_FUZZ_CHECK(std::all_of(buffer.begin() + got, buffer.begin() + n, [](unsigned char b) { return b == 0; }));
  };
  read(0, 0x440);
  read(0x200, 8);
  read(0x2440, 32);
  for (std::uint64_t at = 0; at < std::min<std::uint64_t>(discSize, 1 << 20); at += buffer.size()) read(at, buffer.size());
  if (discSize >= 100) read(discSize - 100, 200);
  read(discSize, 16);
  return 0;
}
