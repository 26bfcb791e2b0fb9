#pragma once
// Composes a whole disc image from a description: header fields, apploader and DOL bytes, a
// tree of folders and files, an optional banner, and filler bytes in the gaps. Used by the
// tests for their fixtures, by "vesper-cli make-sample" and by the benchmarks. Files are
// streamed to disk, so images of full size (1.4 GB) need no more memory than a small one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Banner.h"

namespace vesper::builder {

struct BannerRecordSpec {
  std::string shortName;  // raw bytes, at most 32
  std::string longName;   // at most 64
  std::string maker;      // at most 64
  std::string comment;    // at most 128
};

struct BannerSpec {
  std::string version = "BNR2";             // 4 bytes
  std::vector<BannerRecordSpec> records;    // 1 for BNR1, 6 otherwise (missing ones are zero)
  BannerImage icon{};                       // RGB5A3 pixels in stored (tile) order, host order
  std::optional<std::int32_t> lengthInToc;  // override of the TOC length (a damaged banner)
};

// Makes the banner file's bytes (6496 bytes for BNR1, 8096 otherwise).
std::string MakeBannerBytes(const BannerSpec& desc);

struct Node {
  std::string name;  // raw bytes as stored in the string table
  bool folder = false;
  std::vector<Node> children;          // folders only
  std::optional<std::string> data;     // a file's contents, or:
  std::uint64_t size = 0;              // a file of this size with generated contents
  std::uint32_t seed = 0;              // picks the generated contents

  static Node File(std::string name, std::string data);
  static Node Sized(std::string name, std::uint64_t size, std::uint32_t seed = 0);
  static Node Folder(std::string name, std::vector<Node> children);
};

struct ImageSpec {
  std::string gameCode = "GVSE";  // 4 bytes; the 4th is the region letter
  // bi2's region code (0x458): 0 Japan, 1 America, 2 Europe. By default the one the game
  // code's region letter implies, as peers check.
  std::optional<std::uint32_t> regionCode;
  std::string makerCode = "01";   // 2 bytes
  std::string gameName = "Vesper Test Disc";
  std::string date = "2026/12/15";                 // at the start of the apploader area
  std::string apploader;                           // bytes after the date's NUL (rest zero)
  std::string dol;                                 // DOL bytes
  std::uint32_t dolRoom = 0;                       // DOL room size; 0: the DOL's size rounded up to 256
  std::uint32_t dolOffset = 0x20000;               // where the DOL room starts
  std::vector<Node> root;                          // the root folder's contents
  std::optional<BannerSpec> banner;                // added as "opening.bnr" first in the root
  std::uint32_t alignment = 32;                    // file data alignment
  std::uint32_t gapAfterToc = 64;                  // bytes between the TOC end and the first file
  std::uint32_t gapBetweenFiles = 0;               // extra bytes after each file (before alignment)
  std::uint64_t imageSize = 0;                     // 0: just past the last file (+ tailGap)
  std::uint32_t tailGap = 0;                       // bytes after the last file when imageSize is 0
  bool fillGaps = false;                           // gaps hold garbage bytes instead of zeros
  bool junkGaps = false;                           // gaps hold a pressed disc's junk (before fillGaps)
  std::uint32_t fillSeed = 1;
};

// Where everything landed, entry by entry, in entry order (entry 0 is the root).
struct BuiltEntry {
  std::string name;      // raw bytes
  std::string path;      // raw names joined by '/', no leading '/'
  bool folder = false;
  std::uint32_t parent = 0;
  std::uint32_t next = 0;      // folders: next index
  std::uint32_t offset = 0;    // files
  std::uint32_t length = 0;    // files
  std::uint32_t nameOffset = 0;
};

struct BuiltImage {
  std::filesystem::path path;
  std::uint32_t dolOffset = 0;
  std::uint32_t dolRoom = 0;
  std::uint32_t tocOffset = 0;
  std::uint32_t tocSize = 0;
  std::uint64_t imageSize = 0;
  std::vector<BuiltEntry> entries;
  // Path to the first entry with that path, filled by BuildImage (IndexOf falls back to a scan
  // when it is stale).
  std::unordered_map<std::string, std::size_t> byPath;

  // Entry index of a path ("sub/b.txt"); throws std::out_of_range when none.
  std::size_t IndexOf(const std::string& path) const;
};

// Writes the image; throws std::runtime_error when the file cannot be written.
BuiltImage BuildImage(const ImageSpec& desc, const std::filesystem::path& out);

// The generated contents of a Sized file, byte i.
unsigned char GeneratedByte(std::uint32_t seed, std::uint64_t i);

// The sample image of "vesper-cli make-sample": nested folders (one empty), files of varied
// sizes (one empty), a BNR2 banner with six distinct records and a drawn icon, a DOL, an
// apploader, garbage in the gaps.
ImageSpec SampleImageSpec(std::uint32_t seed = 1);
BannerImage SampleIcon();

// Small helpers for tests that damage an image by hand.
void PatchBytes(const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes);
void PatchBe32(const std::filesystem::path& image, std::uint64_t offset, std::uint32_t value);
std::string ReadBytes(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length);
std::string ReadWholeFile(const std::filesystem::path& file);

}  // namespace vesper::builder
