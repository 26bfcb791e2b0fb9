// The banner accessors of GCISO.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "DiscStructures.h"
#include "GCISO.h"
#include "Layout.h"
#include "Toc.h"

namespace vesper {

namespace {

// The default, length 0, stands for a banner that was not found: every read from it gives zeros
// without touching the image.
struct BannerPlace {
  std::int64_t offset = 0;
  std::int64_t length = 0;  // as the table gives it; reads stop there
};

BannerPlace FindBanner(GCISO& iso) {
  const auto e = Toc::FindEntry(iso, kBannerFileName);
  if (!e) return {};
  // A length of 2 GiB or more is negative as a signed number; it is treated as an empty banner.
  return {e->Offset(), std::max<std::int64_t>(0, e->Length())};
}

// Reads n bytes at pos inside the banner; bytes past the banner's length read as zero.
void ReadBannerBytes(GCISO& iso, const BannerPlace& place, std::int64_t pos, char* dst, std::size_t n) {
  std::memset(dst, 0, n);
  if (pos >= place.length) return;
  // For a 100-byte banner, 32 bytes asked at 96 read 4 from the disc and leave 28 zeros. Without
  // this limit the bytes of whatever follows the banner would show up in the field.
  const std::size_t inside = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), place.length - pos));
  iso.ReadAt(place.offset + pos, dst, inside);
}

}  // namespace

// Looks the banner up anew for each field. The length must fit the text buffer; callers pass the
// size of a field of the banner structures. A field filled to its end without a NUL is returned
// whole.
std::string GCISO::ReadBannerField(std::int32_t fieldOffset, std::int32_t length) {
  const BannerPlace place = FindBanner(*this);
  std::array<char, layout::kTextBufferSize> buffer{};
  ReadBannerBytes(*this, place, fieldOffset, buffer.data(), static_cast<std::size_t>(length));
  return std::string(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {
using ondisc::BannerHead;
using ondisc::BannerRecord;

// Where a field of a language record lies in the banner.
std::int32_t RecordField(int language, std::size_t fieldOffset) {
  // Language records follow the head one after another. The language must have passed
  // ValidLanguage: a negative one would turn into a huge unsigned product.
  return static_cast<std::int32_t>(sizeof(BannerHead) + language * sizeof(BannerRecord) + fieldOffset);
}
bool ValidLanguage(int language) { return language >= 0 && language < banner::kLanguages; }
}  // namespace

// The version lies in the head, which all languages share, so there is no language to check.
std::string GCISO::GetBannerVersion() {
  return ReadBannerField(offsetof(BannerHead, version), sizeof(BannerHead::version));
}

std::string GCISO::GetBannerShortName(int language) {
  if (!ValidLanguage(language)) return {};
  return ReadBannerField(RecordField(language, offsetof(BannerRecord, shortName)), sizeof(BannerRecord::shortName));
}

std::string GCISO::GetBannerLongName(int language) {
  if (!ValidLanguage(language)) return {};
  return ReadBannerField(RecordField(language, offsetof(BannerRecord, longName)), sizeof(BannerRecord::longName));
}

std::string GCISO::GetBannerMaker(int language) {
  if (!ValidLanguage(language)) return {};
  return ReadBannerField(RecordField(language, offsetof(BannerRecord, maker)), sizeof(BannerRecord::maker));
}

std::string GCISO::GetBannerComment(int language) {
  std::string text = GetBannerCommentLines(language);
  // One byte replaces one byte, so the length and the other characters stay as
  // GetBannerCommentLines gave them.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string GCISO::GetBannerCommentLines(int language) {
  if (!ValidLanguage(language)) return {};
  return ReadBannerField(RecordField(language, offsetof(BannerRecord, comment)), sizeof(BannerRecord::comment));
}

void GCISO::ReadBannerImage(BannerImage& pixels) { ReadBannerImage(pixels.data()); }

// The caller provides room for banner::kIconPixels words; all are written, as zeros when there is
// no banner. The pixels keep the order they have in the banner.
void GCISO::ReadBannerImage(std::uint16_t* pixels) {
  const BannerPlace place = FindBanner(*this);
  BannerHead head;
  ReadBannerBytes(*this, place, 0, reinterpret_cast<char*>(&head), sizeof head);
  // Get turns each stored word into a host number, which a plain memory copy would not do.
  for (int n = 0; n < banner::kIconPixels; ++n) pixels[n] = head.icon[n].Get();
}

}  // namespace vesper
