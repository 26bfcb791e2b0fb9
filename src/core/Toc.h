#pragma once
// The table of contents: 12-byte entries followed by a table of NUL-ended names. Toc reads the
// whole entry table (and the string table) of an open image in one go and walks it in memory.
// A malformed table never makes a walk read past the entry table or run without end: the
// usable entry count is bounded by what the TOC size and the image allow, and a folder's range
// is clamped to its parent's. What was wrong is kept in Problems().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

class GCISO;

// 12 bytes, as on the disc: a table of 10,000 entries stays within the small blocks an
// allocator keeps at hand.
struct TocEntry {
  std::uint32_t type : 8 = 0;         // 1: folder; anything else is walked as a file
  std::uint32_t nameOffset : 24 = 0;  // from the start of the string table
  std::int32_t word2 = 0;             // file: data offset; folder: parent index
  std::int32_t word3 = 0;             // file: length; folder: next index; root: count

  bool IsFolder() const { return type == 1; }
  std::int32_t Offset() const { return word2; }
  std::int32_t Length() const { return word3; }
  std::int32_t Parent() const { return word2; }
  std::int32_t Next() const { return word3; }
};

namespace ondisc {
struct TocEntryBytes;
}

// Decodes one entry from its 12 bytes.
TocEntry DecodeTocEntry(const ondisc::TocEntryBytes& raw);
TocEntry DecodeTocEntry(const unsigned char* bytes);

// What a table reader found wrong, with the entry it is at (0 for the table as a whole) and the
// number at fault; text says the same in English, with its place.
enum class TocProblemKind {
  RootOutside,        // the root entry lies outside the image
  NegativeTocSize,    // the header's TOC size is 2 GiB or more
  CountZero,          // the root counts no entries
  CountTooLarge,      // the root counts more entries than the table can hold (value: the count)
  RootNotFolder,      // value: the root's type
  EntriesPastTocSize, // the entry table is larger than the TOC size (value: the count)
  NextNotAfter,       // a folder's next index is not after the folder (value: the index)
  NextPastParent,     // a folder's next index reaches past its parent's end (value: the index)
};

struct TocProblem {
  TocProblemKind kind;
  std::size_t entry = 0;
  std::int64_t value = 0;
  std::string text;  // "entry 12 at 0x1A2B0: folder's next index 5 is not after the folder"
};

enum class WalkEvent { EnterFolder, LeaveFolder, File };
enum class WalkAction { Continue, SkipChildren };

struct WalkStep {
  WalkEvent event;
  std::size_t index;   // entry index (= the tree node's absolute index)
  std::size_t parent;  // index of the folder it lies in (0: the root)
  int depth;           // 1 for entries directly under the root
  const TocEntry& entry;
};

class Toc {
 public:
  // The most entries a table may hold here; a larger count is reported and cut.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 22;

  // Reads the table of the open image (the stream's position is restored).
  static Toc Read(GCISO& iso);
  // The entry FindByName finds, from a table read without the folder ranges that walks and
  // paths need: for the lookups by name, which read the table anew for every call.
  static std::optional<TocEntry> FindEntry(GCISO& iso, std::string_view name);

  std::int32_t TocOffset() const { return tocOffset_; }
  std::int32_t TocSize() const { return tocSize_; }
  std::int64_t StringTableOffset() const { return stringTableOffset_; }
  std::uint32_t DeclaredCount() const { return declaredCount_; }

  // Usable entries, the root included (0 when not even the root could be read).
  std::size_t Count() const { return entries_.size(); }
  const TocEntry& Entry(std::size_t index) const { return entries_.at(index); }
  const std::vector<TocEntry>& Entries() const { return entries_; }

  // An entry's name, read through its name offset: raw bytes up to the NUL, at most 2047,
  // stopping at the end of the image.
  std::string Name(std::size_t index) const;
  std::string NameAt(std::uint32_t nameOffset) const;
  // The same without a copy, when the name lies in the string table read with the table;
  // nullopt for a name that NameAt would have to read from the image.
  std::optional<std::string_view> NameInTable(std::uint32_t nameOffset) const;
  // The name as NameAt gives it, seen in the table where it lies there, else read into held.
  std::string_view NameView(std::uint32_t nameOffset, std::string& held) const;

  // First entry after the root whose name equals name regardless of ASCII case.
  std::optional<std::size_t> FindByName(std::string_view name) const;

  // Entry index of a path of names from the root ("sub/b.txt"; a leading '/' is allowed),
  // compared byte for byte. nullopt when no such entry exists.
  std::optional<std::size_t> FindByPath(std::string_view path) const;

  // Raw path of an entry from the root, names joined by '/'.
  std::string PathOf(std::size_t index) const;

  // Index of the folder an entry lies in, as the walk sees it (0 for the root's children).
  std::size_t ParentOf(std::size_t index) const { return parents_.at(index); }
  // One past the last entry inside a folder, after clamping (Count() for the root).
  std::size_t EndOf(std::size_t folderIndex) const { return ends_.at(folderIndex); }

  // Depth-first walk in entry order. For each folder: EnterFolder (the callback may answer
  // SkipChildren), its contents, LeaveFolder (not sent for a skipped folder). Every entry from
  // 1 to Count()-1 is visited once unless it lies in a skipped folder.
  void Walk(const std::function<WalkAction(const WalkStep&)>& visit) const;

  // Problems found while reading: empty for a well-formed table.
  const std::vector<TocProblem>& Found() const { return problems_; }
  // The same as English lines, each saying where ("entry 12 at 0x1A2B0: next index 5 is not
  // after the entry").
  std::vector<std::string> Problems() const;
  bool Damaged() const { return !problems_.empty(); }

 private:
  // Read without the folder ranges: Read adds them.
  static Toc ReadEntries(GCISO& iso);
  void ComputeRanges();

  GCISO* iso_ = nullptr;
  std::int32_t tocOffset_ = 0;
  std::int32_t tocSize_ = 0;
  std::int64_t stringTableOffset_ = 0;
  std::int64_t imageSize_ = 0;  // when the table was read
  std::uint32_t declaredCount_ = 0;
  std::vector<TocEntry> entries_;
  // Per entry, 32 bits wide (kMaxEntries fits): a damaged header can claim a table of millions.
  std::vector<std::uint32_t> parents_;
  std::vector<std::uint32_t> ends_;  // per entry: for folders the clamped end, else index + 1
  // The string table and up to 2047 bytes past it, as far as the image holds them.
  std::string strings_;
  std::vector<TocProblem> problems_;
};

}  // namespace vesper
