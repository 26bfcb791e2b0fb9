/*
 * Checks GCISO against small images built for each test: header fields, lookups by name, opening,
 * and texts at their limits. Fixture builds an image and opens it, and many expected values come
 * from the builder's own record of where it put things instead of fixed numbers. Some tests patch
 * or shorten the image while it is open, so the getters must answer from the file as it now is.
 * The open stream's position is shared by all calls, and one test holds the accessors to putting
 * it back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "ReadOnlyFile.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/Layout.h"
#include "GcisoStream.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;

namespace {

// Members are destroyed in reverse order, so dir has to stay first: the folder then goes only
// after iso.
struct Fixture {
  vt::TempDir dir;
  builder::BuiltImage built;
  GCISO iso;

  // ASSERT macros cannot be used in a constructor, so a failed open is recorded and the test body
  // still runs.
  explicit Fixture(builder::ImageSpec desc) {
    built = builder::BuildImage(desc, dir / "image.gcm");
    EXPECT_TRUE(iso.Open(built.path.string()));
  }
};

// Both folders hold a same.txt, of 5 and 7 bytes, so the length alone tells which one a lookup
// found.
builder::ImageSpec TwoFolders() {
  builder::ImageSpec desc;
  desc.root = {Node::Folder("a", {Node::File("same.txt", "first"), Node::Folder("inner", {})}),
               Node::Folder("b", {Node::File("same.txt", "second!")}), Node::File("Opening.BNR", "x")};
  return desc;
}

}  // namespace

// The letter is matched by case: a small e is as unknown as X, giving a serial without suffix and
// an empty country.
TEST(GCISO, RegionLetterDecidesSerialSuffixAndCountry) {
  struct Case {
    const char* code;
    const char* serial;
    const char* country;
  } cases[] = {
      {"GVSE", "DOL-GVSE-USA", "USA/NTSC"}, {"GVSJ", "DOL-GVSJ-JAP", "Japan/NTSC"},
      {"GVSP", "DOL-GVSP-EUR", "Europe/PAL"}, {"GVSe", "DOL-GVSe", ""},
      {"GVSX", "DOL-GVSX", ""},
  };
  for (const auto& c : cases) {
    builder::ImageSpec desc;
    desc.gameCode = c.code;
    Fixture f(desc);
    EXPECT_EQ(f.iso.GetSerial(), c.serial) << c.code;
    EXPECT_EQ(f.iso.GetCountry(), c.country) << c.code;
  }
}

TEST(GCISO, HeaderFieldsAreReadAsStored) {
  builder::ImageSpec desc;
  desc.makerCode = "01";
  desc.gameName = "Name";
  desc.date = "2001/09/14";
  desc.dol = std::string(0x1000, 'D');
  desc.dolRoom = 0x1000;
  Fixture f(desc);
  EXPECT_EQ(f.iso.GetMakerCode(), "0x01");
  EXPECT_EQ(f.iso.GetGameName(), "Name");
  EXPECT_EQ(f.iso.GetDate(), "2001/09/14");
  EXPECT_EQ(f.iso.GetDolOffset(), static_cast<std::int32_t>(f.built.dolOffset));
  EXPECT_EQ(f.iso.GetDolSize(), 0x1000);
  EXPECT_EQ(f.iso.GetTocOffset(), static_cast<std::int32_t>(f.built.tocOffset));
  EXPECT_EQ(f.iso.GetTocSize(), static_cast<std::int32_t>(f.built.tocSize));
  // A table entry takes 12 bytes and the string table follows directly. With no files there is
  // just the root entry, so the names start 12 bytes after the table.
  EXPECT_EQ(f.iso.GetEntryTableSize(), static_cast<std::int32_t>(12 * f.built.entries.size()));
  EXPECT_EQ(f.iso.GetStringTableOffset(), static_cast<std::int32_t>(f.built.tocOffset + 12 * f.built.entries.size()));
  EXPECT_EQ(f.iso.GetImageSize(), static_cast<std::int32_t>(f.built.imageSize));
}

// The bytes are laid out as on the disc, high byte first, and copied into the integer unchanged:
// 00 00 01 02 must give 0x102 = 258, and FF FE must keep its sign and give -2.
TEST(GCISO, Swaps) {
  const unsigned char four[] = {0x00, 0x00, 0x01, 0x02};
  std::int32_t raw32;
  std::memcpy(&raw32, four, 4);
  EXPECT_EQ(GCISO::Swap32(raw32), 258);
  const unsigned char two[] = {0xFF, 0xFE};
  std::int16_t raw16;
  std::memcpy(&raw16, two, 2);
  EXPECT_EQ(int{GCISO::Swap16(raw16)}, -2);
}

TEST(GCISO, EveryAccessorPutsThePositionBack) {
  builder::ImageSpec desc = TwoFolders();
  desc.banner = builder::BannerSpec{};
  Fixture f(desc);
  BannerImage pixels;
  const std::vector<std::function<void()>> calls = {
      [&] { f.iso.GetImageSize(); },        [&] { f.iso.GetGameName(); },
      [&] { f.iso.GetSerial(); },           [&] { f.iso.GetCountry(); },
      [&] { f.iso.GetMakerCode(); },        [&] { f.iso.GetDate(); },
      [&] { f.iso.GetDolOffset(); },        [&] { f.iso.GetTocOffset(); },
      [&] { f.iso.GetTocSize(); },          [&] { f.iso.GetDolSize(); },
      [&] { f.iso.GetEntryTableSize(); },   [&] { f.iso.GetStringTableOffset(); },
      [&] { f.iso.FileExists("b"); },       [&] { f.iso.GetFileOffset("same.txt"); },
      [&] { f.iso.GetFileLength("x"); },    [&] { f.iso.GetBannerVersion(); },
      [&] { f.iso.GetBannerShortName(2); }, [&] { f.iso.GetBannerComment(5); },
      [&] { f.iso.ReadBannerImage(pixels); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each call starts from a different position, so one left behind by an earlier call cannot
    // pass for the right one.
    std::fseek(vt::StreamOf(f.iso), 1234 + static_cast<long>(i), SEEK_SET);
    calls[i]();
    EXPECT_EQ(std::ftell(vt::StreamOf(f.iso)), 1234 + static_cast<long>(i)) << "call " << i;
  }
}

TEST(GCISO, LookupIgnoresCaseAndTakesTheFirstInEntryOrder) {
  Fixture f(TwoFolders());
  const auto& e = f.built.entries;
  EXPECT_TRUE(f.iso.FileExists("OPENING.bnr"));
  EXPECT_TRUE(f.iso.FileExists("SAME.TXT"));
  EXPECT_FALSE(f.iso.FileExists("missing"));
  EXPECT_EQ(f.iso.GetFileOffset("same.txt"), static_cast<std::int32_t>(e[f.built.IndexOf("a/same.txt")].offset));
  EXPECT_EQ(f.iso.GetFileLength("same.txt"), 5);
  // A folder's name matches its entry: the second word is then its parent index.
  EXPECT_EQ(f.iso.GetFileOffset("inner"), static_cast<std::int32_t>(f.built.IndexOf("a")));
  // Zero does not prove that a name is missing: a folder in the root has parent index 0 as well.
  // FileExists tells the two apart.
  EXPECT_EQ(f.iso.GetFileOffset("missing"), 0);
}

TEST(GCISO, LookupStaysRightAfterANameIsShortened) {
  Fixture f(TwoFolders());
  const auto& a = f.built.entries[f.built.IndexOf("a")];
  // "a" stays, but "same.txt" of folder a becomes "s": the bytes after its NUL remain.
  const auto& first = f.built.entries[f.built.IndexOf("a/same.txt")];
  // The name table now reads "s", NUL, "me.txt", NUL. Names must be found through each entry's
  // name offset; counting NULs would take the leftover "me.txt" for a name and shift all that
  // follow. The explicit length 2 keeps the NUL in the string.
  builder::PatchBytes(f.built.path, f.built.tocOffset + 12 * f.built.entries.size() + first.nameOffset,
                      std::string("s\0", 2));
  (void)a;
  EXPECT_EQ(f.iso.GetFileLength("same.txt"), 7);  // now only folder b's file has that name
  EXPECT_EQ(f.iso.GetFileLength("S"), 5);
  EXPECT_EQ(f.iso.GetFileLength("opening.bnr"), 1);
}

// The single entry is the root, which has no name, so even an empty name must not match it.
TEST(GCISO, CountOneHasNoNames) {
  Fixture f(builder::ImageSpec{});
  EXPECT_EQ(f.built.entries.size(), 1u);
  EXPECT_FALSE(f.iso.FileExists(""));
  EXPECT_FALSE(f.iso.FileExists("opening.bnr"));
}

TEST(GCISO, OpenFailsForMissingReadOnlyAndFolders) {
  vt::TempDir dir;
  GCISO iso;
  EXPECT_FALSE(iso.Open((dir / "missing.gcm").string()));
  EXPECT_FALSE(iso.IsOpen());
  EXPECT_FALSE(iso.Open(dir.path().string()));
  // On Linux fopen can open a folder for reading, so read-only mode does not refuse one by itself.
  EXPECT_FALSE(iso.Open(dir.path().string(), OpenMode::ReadOnly));

  const auto built = builder::BuildImage(builder::ImageSpec{}, dir / "ro.gcm");
  vt::ReadOnlyFile readOnly(built.path);
  if (!readOnly.Active()) GTEST_SKIP() << "cannot make a file read-only here";
  // The default mode needs write access. The same object then opens the image read-only, so failed
  // opens must leave it usable.
  EXPECT_FALSE(iso.Open(built.path.string()));
  EXPECT_TRUE(iso.Open(built.path.string(), OpenMode::ReadOnly));
}

TEST(GCISO, TextsStopAtTheBufferAndTheEndOfTheImage) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(builder::ImageSpec{}, dir / "t.gcm");
  // No NUL within 3000 bytes, so only the length limit can end the text.
  builder::PatchBytes(built.path, layout::kGameName, std::string(3000, 'N'));
  GCISO iso;
  ASSERT_TRUE(iso.Open(built.path.string()));
  EXPECT_EQ(iso.GetGameName().size(), layout::kMaxTextLength);
  // A text running into the end of the file stops there.
  std::filesystem::resize_file(built.path, layout::kGameName + 10);
  EXPECT_EQ(iso.GetGameName(), std::string(10, 'N'));
  // Fields past the end read as zero, never as stale bytes.
  EXPECT_EQ(iso.GetTocOffset(), 0);
  EXPECT_EQ(iso.GetDate(), "");
}
