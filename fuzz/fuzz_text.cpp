// The disc text codec on any bytes, in both code pages: decoding never fails and gives valid
// UTF-8; Windows-1252 bytes encode back to themselves; whatever encodes decodes to the same
// text again; and a text left as it was decoded is written back as its original bytes (the
// rule by which an unchanged name or banner text keeps bytes that Shift-JIS cannot round-trip,
// such as a lone lead byte or one of the characters it has twice).

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzImage.h"
#include "commands/RenameCommand.h"
#include "core/DiscText.h"

using namespace vesper;

namespace {

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

void RoundTrip(std::string_view bytes, CodePage page) {
  const std::string text = DecodeDiscText(bytes, page);
  VESPER_FUZZ_CHECK(ValidUtf8(text));
  const auto encoded = EncodeDiscText(text, page);
  if (page == CodePage::Windows1252) VESPER_FUZZ_CHECK(encoded && *encoded == bytes);
  if (encoded) VESPER_FUZZ_CHECK(DecodeDiscText(*encoded, page) == text);

  commands::RenameRequest unchanged;
  unchanged.oldBytes = std::string(bytes);
  unchanged.codePage = page;
  const auto kept = commands::NameBytesFor(unchanged, text);
  VESPER_FUZZ_CHECK(kept && *kept == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip(bytes, CodePage::Windows1252);
  RoundTrip(bytes, CodePage::ShiftJis);
  return 0;
}
