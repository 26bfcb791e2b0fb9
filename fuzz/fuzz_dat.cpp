// Feeds bytes to the DAT file reader as a DAT file's text: it must give a DAT or an error with
// a place, never crash, and a DAT it gives must match digests without trouble.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hash/Dat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vesper::hash::DatLoad load =
      vesper::hash::ParseDat(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dat");
  if (load.dat) {
    vesper::hash::Digests digests;
    if (!load.dat->roms.empty()) {
      digests.size = load.dat->roms.front().size;
      digests.crc32 = load.dat->roms.front().crc32;
    }
    (void)vesper::hash::MatchDats({*load.dat}, digests);
  } else if (load.error.message.empty()) {
    __builtin_trap();  // every refusal says why
  }
  return 0;
}
