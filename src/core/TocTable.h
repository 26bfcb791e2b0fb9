#pragma once
// A table of contents held in memory as bytes: writing one from a list of entries, reading one
// from a file of its own ("Game.toc", "fst.bin"), and the order in which the console's discs
// list the entries of a folder. The image builder of the tests and the build command share it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

// One entry to write. Entry 0 is the root; its name is not written.
struct TocRecord {
  std::string name;  // raw bytes in the disc's code page
  bool folder = false;
  std::uint32_t word2 = 0;  // file: data offset; folder: parent index
  std::uint32_t word3 = 0;  // file: length; folder: next index; root: the entry count
};

struct EncodedToc {
  std::string bytes;                      // the entry table, then the names
  std::vector<std::uint32_t> nameOffsets;  // per entry, from the start of the string table
};

// The most bytes of names a table can point at (24-bit name offsets).
constexpr std::uint32_t kMaxNameOffset = 0xFFFFFF;

// Entries in order, names in entry order each ended by a NUL. nullopt when a name would start
// past what a 24-bit name offset can reach.
std::optional<EncodedToc> EncodeToc(const std::vector<TocRecord>& records);

// The order of names inside a folder on the console's discs: byte by byte, with the ASCII
// letters folded to upper case.
bool DiscNameLess(std::string_view a, std::string_view b);

// One entry of a table read from bytes.
struct TableItem {
  std::string name;  // raw bytes
  bool folder = false;
  std::size_t parent = 0;  // index of the folder it lies in
  std::uint32_t offset = 0;  // files
  std::uint32_t length = 0;  // files
};

struct ReadTableResult {
  std::vector<TableItem> items;  // entry order, the root (index 0) included
  std::string problem;           // empty when the table is whole and well-formed
};

// Reads a table from its bytes. A table whose count, names or folder ranges do not fit its
// bytes is a problem (English, saying where), and then items is empty.
ReadTableResult ReadTableBytes(std::string_view bytes);

}  // namespace vesper
