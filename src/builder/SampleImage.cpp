// The sample disc of "vesper-cli make-sample". Everything in it is made here: the texts, a
// small program image, the apploader bytes and the banner icon, which is drawn in code.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"
#include "core/DiscStructures.h"

namespace vesper::builder {

namespace {

// ---- Icon ------------------------------------------------------------------------------------

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

std::uint16_t ToRgb555(Rgb c) {
  const auto five = [](double v) {
    const long q = std::lround(v < 0 ? 0 : (v > 255 ? 255 : v)) >> 3;
    return static_cast<std::uint16_t>(q);
  };
  return static_cast<std::uint16_t>(0x8000 | (five(c.r) << 10) | (five(c.g) << 5) | five(c.b));
}

// 5 x 7 glyphs, one row per entry, bit 4 is the leftmost column.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};
constexpr std::array<Glyph, 5> kGlyphs{{
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
}};

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.letter == c) return &g;
  }
  return nullptr;
}

using Picture = std::array<std::array<Rgb, banner::kIconWidth>, banner::kIconHeight>;

void Plot(Picture& pic, int x, int y, Rgb c, double alpha = 1.0) {
  if (x < 0 || y < 0 || x >= banner::kIconWidth || y >= banner::kIconHeight) return;
  pic[y][x] = Mix(pic[y][x], c, alpha);
}

void DrawText(Picture& pic, const std::string& text, int x0, int y0, Rgb ink, Rgb shadow) {
  for (int pass = 0; pass < 2; ++pass) {
    const int dx = pass == 0 ? 1 : 0;
    const Rgb colour = pass == 0 ? shadow : ink;
    int x = x0;
    for (char c : text) {
      if (const Glyph* g = FindGlyph(c)) {
        for (int row = 0; row < 7; ++row) {
          for (int col = 0; col < 5; ++col) {
            if (g->rows[row] & (0x10 >> col)) Plot(pic, x + col + dx, y0 + row + dx, colour, pass == 0 ? 0.7 : 1.0);
          }
        }
      }
      x += 6;
    }
  }
}

// An evening sky over dark hills: the gradient runs from night blue at the top to the glow of
// sunset at the horizon, with a crescent moon, the bright evening star and the name.
Picture DrawSample() {
  Picture pic{};
  const Rgb night{14, 18, 58};
  const Rgb dusk{92, 52, 118};
  const Rgb glow{248, 152, 64};
  for (int y = 0; y < banner::kIconHeight; ++y) {
    const double t = y / double(banner::kIconHeight - 1);
    const Rgb sky = t < 0.55 ? Mix(night, dusk, t / 0.55) : Mix(dusk, glow, (t - 0.55) / 0.45);
    for (int x = 0; x < banner::kIconWidth; ++x) pic[y][x] = sky;
  }

  // Faint stars high up.
  constexpr std::array<std::array<int, 2>, 9> kStars{
      {{4, 3}, {17, 1}, {29, 5}, {41, 2}, {47, 8}, {66, 3}, {70, 12}, {90, 2}, {93, 15}}};
  for (const auto& s : kStars) Plot(pic, s[0], s[1], Rgb{220, 220, 255}, 0.55);

  // Crescent moon: a disc with a smaller disc taken out of its upper right.
  const Rgb moon{246, 240, 206};
  for (int y = 0; y < banner::kIconHeight; ++y) {
    for (int x = 0; x < banner::kIconWidth; ++x) {
      const double d1 = std::hypot(x - 80.0, y - 11.0);
      const double d2 = std::hypot(x - 83.5, y - 8.5);
      if (d1 <= 7.2 && d2 > 6.0) Plot(pic, x, y, moon, d1 > 6.6 ? 0.6 : 1.0);
    }
  }

  // The evening star, with short rays.
  const int sx = 60, sy = 6;
  Plot(pic, sx, sy, Rgb{255, 255, 255});
  for (int k = 1; k <= 2; ++k) {
    const double a = k == 1 ? 0.85 : 0.4;
    Plot(pic, sx - k, sy, Rgb{255, 250, 210}, a);
    Plot(pic, sx + k, sy, Rgb{255, 250, 210}, a);
    Plot(pic, sx, sy - k, Rgb{255, 250, 210}, a);
    Plot(pic, sx, sy + k, Rgb{255, 250, 210}, a);
  }
  for (int dx : {-1, 1}) {
    for (int dy : {-1, 1}) Plot(pic, sx + dx, sy + dy, Rgb{255, 240, 200}, 0.3);
  }

  // Hills along the bottom.
  const Rgb hill{26, 16, 38};
  for (int x = 0; x < banner::kIconWidth; ++x) {
    const double top = 27.0 + 2.0 * std::sin(x / 9.0) + 1.0 * std::sin(x / 4.0 + 1.0);
    for (int y = 0; y < banner::kIconHeight; ++y) {
      if (y >= top) Plot(pic, x, y, hill);
    }
  }

  DrawText(pic, "VESPER", 6, 11, Rgb{255, 226, 172}, Rgb{30, 14, 40});
  return pic;
}

// ---- Program and apploader bytes -------------------------------------------------------------

void PutBe32(std::string& out, std::uint32_t v) {
  unsigned char b[4];
  WriteBe32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Instruction words shaped like small PowerPC functions: a frame set-up, some loads, adds and
// stores, and the matching return.
std::string CodeWords(std::size_t bytes, std::uint32_t seed) {
  std::string out;
  Lcg rng{seed * 2654435761u + 12345u};
  while (out.size() + 4 * 8 <= bytes) {
    PutBe32(out, 0x9421FFE0);  // stwu r1,-32(r1)
    PutBe32(out, 0x7C0802A6);  // mflr r0
    PutBe32(out, 0x90010024);  // stw r0,36(r1)
    const std::uint32_t body = 2 + rng.Next() % 9;
    for (std::uint32_t k = 0; k < body && out.size() + 4 * 5 <= bytes; ++k) {
      const std::uint32_t r = rng.Next();
      switch (r % 4) {
        case 0: PutBe32(out, 0x38600000 | (r >> 4 & 0x7FFF)); break;  // li r3,imm
        case 1: PutBe32(out, 0x38830000 | (r >> 4 & 0x00FF)); break;  // addi r4,r3,imm
        case 2: PutBe32(out, 0x907F0000 | (r >> 4 & 0x00FC)); break;  // stw r3,imm(r31)
        default: PutBe32(out, 0x807F0000 | (r >> 4 & 0x00FC)); break; // lwz r3,imm(r31)
      }
    }
    PutBe32(out, 0x80010024);  // lwz r0,36(r1)
    PutBe32(out, 0x7C0803A6);  // mtlr r0
    PutBe32(out, 0x38210020);  // addi r1,r1,32
    PutBe32(out, 0x4E800020);  // blr
  }
  out.resize(bytes, '\0');
  return out;
}

std::string SampleDol(std::uint32_t seed) {
  constexpr std::uint32_t kTextOffset = 0x100, kTextSize = 0x1E00;
  constexpr std::uint32_t kDataOffset = kTextOffset + kTextSize, kDataSize = 0x500;
  constexpr std::uint32_t kTextAddress = 0x80003100;
  constexpr std::uint32_t kDataAddress = kTextAddress + kTextSize;

  constexpr int kText0 = 0, kData0 = 7;  // the first text section and the first data section
  ondisc::DolHeader header{};
  header.sectionOffsets[kText0].Set(kTextOffset);
  header.sectionOffsets[kData0].Set(kDataOffset);
  header.loadAddresses[kText0].Set(kTextAddress);
  header.loadAddresses[kData0].Set(kDataAddress);
  header.sectionSizes[kText0].Set(kTextSize);
  header.sectionSizes[kData0].Set(kDataSize);
  header.bssAddress.Set(kDataAddress + kDataSize);
  header.bssSize.Set(0x800);
  header.entryPoint.Set(kTextAddress);
  std::string dol(reinterpret_cast<const char*>(&header), sizeof header);

  dol += CodeWords(kTextSize, seed);
  std::string data = "Vesper sample program";
  data.push_back('\0');
  data += "evening star";
  data.push_back('\0');
  data.resize(0x40, '\0');
  Lcg rng{seed ^ 0xA5A5A5A5u};
  while (data.size() < kDataSize) PutBe32(data, kDataAddress + (rng.Next() % kDataSize & ~3u));
  dol += data;
  return dol;
}

// Follows the date text and its NUL: padding to offset 0x10 of the area, then the entry point,
// the code size and the trailer size, and the code.
std::string SampleApploader(const std::string& date, std::uint32_t seed) {
  constexpr std::uint32_t kCodeSize = 0x600;
  std::string out(date.size() + 1 < 0x10 ? 0x10 - (date.size() + 1) : 0, '\0');
  PutBe32(out, 0x81200000);
  PutBe32(out, kCodeSize);
  PutBe32(out, 0);
  PutBe32(out, 0);
  out += CodeWords(kCodeSize, seed + 7);
  return out;
}

// ---- Texts -----------------------------------------------------------------------------------

std::string Readme(std::uint32_t seed) {
  return "Vesper Sample Disc\n"
         "==================\n"
         "\n"
         "This disc image was made by Vesper as something to try the tool on.\n"
         "It holds a small program, a banner with six languages, a few nested\n"
         "folders (one of them empty), text files, data files of different sizes\n"
         "and one empty file. The gaps between the files hold filler bytes.\n"
         "\n"
         "Contents seed: " +
         std::to_string(seed) + "\n";
}

const char* const kConfig =
    "; Vesper sample settings\n"
    "[display]\n"
    "width = 640\n"
    "height = 480\n"
    "\n"
    "[sound]\n"
    "volume = 80\n"
    "stream = audio/theme.adp\n";

const char* const kLevelIndex =
    "level01.map  Hillside at dusk\n"
    "level02.map  The long meadow\n"
    "level03.map  Under the evening star\n";

const char* const kCredits =
    "Vesper Sample Disc\n"
    "\n"
    "Made by the Vesper Project.\n"
    "All contents are generated; none of it comes from any real game.\n";

std::vector<BannerRecordSpec> SampleRecords() {
  const std::string maker = "Vesper Project";
  return {
      {"Vesper Sample", "Vesper Sample Disc", maker,
       "A sample disc made by Vesper.\nUse it to try things out."},
      {"Vesper-Beispiel", "Vesper Beispiel-Datentr\xE4ger", maker,
       "Ein Beispiel-Datentr\xE4ger, erstellt von Vesper. Zum Ausprobieren."},
      {"Exemple Vesper", "Disque d'exemple Vesper", maker,
       "Un disque d'exemple cr\xE9\xE9 par Vesper. Pour faire des essais."},
      {"Muestra Vesper", "Disco de muestra Vesper", maker,
       "Un disco de muestra hecho por Vesper. Para hacer pruebas."},
      {"Esempio Vesper", "Disco di esempio Vesper", maker,
       "Un disco di esempio creato da Vesper. Per fare delle prove."},
      {"Vesper-voorbeeld", "Vesper voorbeeldschijf", maker,
       "Een voorbeeldschijf gemaakt door Vesper. Om mee te oefenen."},
  };
}

}  // namespace

BannerImage SampleIcon() {
  const Picture pic = DrawSample();
  BannerImage icon{};
  for (int n = 0; n < banner::kIconPixels; ++n) {
    icon[static_cast<std::size_t>(n)] = ToRgb555(pic[IconPixelY(n)][IconPixelX(n)]);
  }
  return icon;
}

ImageSpec SampleImageSpec(std::uint32_t seed) {
  ImageSpec desc;
  desc.gameCode = "GVSE";
  desc.makerCode = "VS";
  desc.gameName = "Vesper Sample Disc";
  desc.date = "2026/03/21";
  desc.apploader = SampleApploader(desc.date, seed);
  desc.dol = SampleDol(seed);

  const auto fileSeed = [seed](std::uint32_t k) { return seed * 0x9E3779B1u + k; };
  desc.root = {
      Node::File("README.txt", Readme(seed)),
      Node::Folder("data",
                   {
                       Node::File("config.ini", kConfig),
                       Node::Folder("levels",
                                    {
                                        Node::File("index.txt", kLevelIndex),
                                        Node::Sized("level01.map", 48 * 1024, fileSeed(1)),
                                        Node::Sized("level02.map", 96 * 1024 + 123, fileSeed(2)),
                                        Node::Sized("level03.map", 300000, fileSeed(3)),
                                    }),
                       Node::Folder("textures",
                                    {
                                        Node::Sized("sky.tex", 65536, fileSeed(4)),
                                        Node::Sized("moon.tex", 12345, fileSeed(5)),
                                    }),
                       Node::File("placeholder.bin", ""),
                   }),
      Node::Folder("audio",
                   {
                       Node::Sized("chime.adp", 5000, fileSeed(6)),
                       Node::Sized("theme.adp", 200000, fileSeed(7)),
                       Node::File("credits.txt", kCredits),
                   }),
      Node::Folder("empty", {}),
  };

  BannerSpec banner;
  banner.version = "BNR2";
  banner.records = SampleRecords();
  banner.icon = SampleIcon();
  desc.banner = banner;

  desc.alignment = 32;
  desc.gapAfterToc = 1024;
  desc.gapBetweenFiles = 300;
  desc.tailGap = 4096;
  desc.fillGaps = true;
  desc.fillSeed = seed;
  return desc;
}

}  // namespace vesper::builder
