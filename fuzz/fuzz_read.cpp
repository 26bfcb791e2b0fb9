// Opens the input as an image, read-only, and runs every reader on it: the header accessors,
// the lookups by name, the table walk and path lookups, the banner texts and icon, the disc
// text decoder and the image check. Each accessor must also keep the stream's position.

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzImage.h"
#include "core/Banner.h"
#include "core/DiscText.h"
#include "core/GCISO.h"
#include "core/ImageCheck.h"
#include "core/Toc.h"

using namespace vesper;

namespace {

// Path lookups are linear in the folder's size; a few dozen show every path rule.
constexpr std::size_t kPathLookups = 64;
constexpr long kProbePosition = 7;

template <typename F>
auto KeepsPosition(GCISO& iso, F&& read) {
  std::fseek(iso.GetFile(), kProbePosition, SEEK_SET);
  auto result = read();
  VESPER_FUZZ_CHECK(std::ftell(iso.GetFile()) == kProbePosition);
  return result;
}

void ReadHeader(GCISO& iso) {
  const CodePage page = KeepsPosition(iso, [&] { return iso.GetCodePage(); });
  for (auto text : {&GCISO::GetGameName, &GCISO::GetSerial, &GCISO::GetCountry, &GCISO::GetMakerCode,
                    &GCISO::GetDate}) {
    const std::string bytes = KeepsPosition(iso, [&] { return (iso.*text)(); });
    VESPER_FUZZ_CHECK(bytes.size() <= 2047 + 8);
    DecodeDiscText(bytes, page);
  }
  for (auto number : {&GCISO::GetImageSize, &GCISO::GetDolOffset, &GCISO::GetTocOffset, &GCISO::GetTocSize,
                      &GCISO::GetDolSize, &GCISO::GetEntryTableSize, &GCISO::GetStringTableOffset}) {
    KeepsPosition(iso, [&] { return (iso.*number)(); });
  }
}

void ReadTable(GCISO& iso) {
  const CodePage page = iso.GetCodePage();
  const Toc toc = KeepsPosition(iso, [&] { return Toc::Read(iso); });
  VESPER_FUZZ_CHECK(toc.Count() <= Toc::kMaxEntries);
  std::size_t visited = 0;
  toc.Walk([&](const WalkStep& step) {
    VESPER_FUZZ_CHECK(step.index > 0 && step.index < toc.Count());
    if (step.event != WalkEvent::LeaveFolder) ++visited;
    const std::string name = toc.Name(step.index);
    VESPER_FUZZ_CHECK(name.size() <= 2047);
    DecodeDiscText(name, page);
    DecodeDiscText(name, page == CodePage::ShiftJis ? CodePage::Windows1252 : CodePage::ShiftJis);
    return WalkAction::Continue;
  });
  VESPER_FUZZ_CHECK(toc.Count() == 0 || visited == toc.Count() - 1);

  for (std::size_t i = 1; i < toc.Count() && i <= kPathLookups; ++i) {
    const std::string path = toc.PathOf(i);
    const auto found = toc.FindByPath(path);
    // Whatever a path finds has that path (an earlier twin, maybe). Leading and trailing '/'
    // are dropped by the lookup, so such paths are left out.
    const bool plain = !path.empty() && path.front() != '/' && path.back() != '/';
    if (found && plain) VESPER_FUZZ_CHECK(toc.PathOf(*found) == path);
    toc.ParentOf(i);
    toc.EndOf(i);
  }
  if (toc.Count() > 1) {
    const std::string first = toc.Name(1);
    VESPER_FUZZ_CHECK(KeepsPosition(iso, [&] { return iso.FileExists(first); }));
    KeepsPosition(iso, [&] { return iso.GetFileOffset(first); });
    KeepsPosition(iso, [&] { return iso.GetFileLength(first); });
  }
}

void ReadBanner(GCISO& iso) {
  const bool present = KeepsPosition(iso, [&] { return iso.FileExists(kBannerFileName); });
  KeepsPosition(iso, [&] { return iso.GetFileOffset(kBannerFileName); });
  KeepsPosition(iso, [&] { return iso.GetFileLength(kBannerFileName); });
  if (!present) return;
  const CodePage page = iso.GetCodePage();
  DecodeDiscText(KeepsPosition(iso, [&] { return iso.GetBannerVersion(); }), page);
  // Every language reads through the same code at another offset: one valid language picked
  // by the input and the two just outside the range are enough, and keep each input cheap
  // (each text reads the whole table anew).
  const int picked = static_cast<int>(iso.GetImageSize() % banner::kLanguages);
  for (int language : {-1, picked, banner::kLanguages}) {
    for (auto text : {&GCISO::GetBannerShortName, &GCISO::GetBannerLongName, &GCISO::GetBannerMaker,
                      &GCISO::GetBannerComment}) {
      const std::string bytes = KeepsPosition(iso, [&] { return (iso.*text)(language); });
      VESPER_FUZZ_CHECK(bytes.size() <= 128);
      DecodeDiscText(bytes, page);
    }
  }
  BannerImage pixels{};
  KeepsPosition(iso, [&] {
    iso.ReadBannerImage(pixels);
    return 0;
  });
  for (std::uint16_t p : pixels) Rgb5a3ToArgb(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryImage image(data, size);
  GCISO iso;
  VESPER_FUZZ_CHECK(iso.Open(image.Path(), OpenMode::ReadOnly));
  ReadHeader(iso);
  ReadTable(iso);
  ReadBanner(iso);
  const auto problems = KeepsPosition(iso, [&] { return CheckImage(iso); });
  for (const ImageProblem& p : problems) VESPER_FUZZ_CHECK(!p.where.empty() && !p.message.empty());
  return 0;
}
