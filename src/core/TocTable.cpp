/*
 * Writes a table of contents from a list of records and reads one back, working on bytes in memory
 * only. Both directions share one shape: fixed-size entries of big-endian words, then the names,
 * with the folder flag and name offset packed into the first word. EncodeToc takes word2 and word3
 * as the caller computed them, while ReadTableBytes checks the count, the name offsets and the
 * folder ranges. A reader's result holds either all the items or a problem and no items.
 */
#include "TocTable.h"

#include <algorithm>

#include "ByteOrder.h"
#include "Layout.h"
#include "Toc.h"

namespace vesper {

namespace {

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

std::string Hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The loop runs at least once, so 0 gives "0x0"; 28 yields C, then 1 in front of it: "0x1C".
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

}  // namespace

std::optional<EncodedToc> EncodeToc(const std::vector<TocRecord>& records) {
  EncodedToc out;
  std::string names;
  out.nameOffsets.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i == 0) {
      // The root adds nothing to the names, so entry 1 starts at offset 0 too. Names "a" and "bc"
      // get offsets 0 and 2.
      out.nameOffsets.push_back(0);
      continue;
    }
    // Only the start of a name has to be within reach; its bytes may run beyond.
    if (names.size() > kMaxNameOffset) return std::nullopt;
    out.nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
    names += records[i].name;
    names.push_back('\0');
  }
  out.bytes.assign(records.size() * layout::kTocEntrySize, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TocRecord& r = records[i];
    auto* p = reinterpret_cast<unsigned char*>(out.bytes.data()) + i * layout::kTocEntrySize;
    WriteBe32(p, (r.folder ? 0x01000000u : 0u) | (out.nameOffsets[i] & kMaxNameOffset));
    WriteBe32(p + 4, r.word2);
    WriteBe32(p + 8, r.word3);
  }
  out.bytes += names;
  return out;
}

// Bytes compare as unsigned, so those above 0x7F sort after ASCII, and a name sorts before any
// longer one it begins.
bool DiscNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return UpperAscii(static_cast<unsigned char>(x)) < UpperAscii(static_cast<unsigned char>(y));
  });
}

ReadTableResult ReadTableBytes(std::string_view bytes) {
  ReadTableResult result;
  // Moves result away, so each call must be returned at once.
  const auto fail = [&](std::string problem) {
    result.items.clear();
    result.problem = std::move(problem);
    return std::move(result);
  };
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < layout::kTocEntrySize) return fail("the table is shorter than its root entry");
  const TocEntry root = DecodeTocEntry(raw);
  const std::uint64_t count = static_cast<std::uint32_t>(root.word3);
  if (!root.IsFolder() || count == 0) return fail("entry 0 is not a root folder");
  if (count > Toc::kMaxEntries || count * layout::kTocEntrySize > bytes.size()) {
    return fail("the root counts " + std::to_string(count) + " entries; " + std::to_string(bytes.size()) +
                " bytes hold " + std::to_string(bytes.size() / layout::kTocEntrySize));
  }
  const std::string_view names = bytes.substr(count * layout::kTocEntrySize);
  result.items.resize(count);
  result.items[0].folder = true;
  // Folders still open, by their end index.
  std::vector<std::pair<std::size_t, std::size_t>> open{{0, count}};  // (folder index, end)
  // Folders that end at or before i are closed first. The root ends at count, which i never
  // reaches, so open is never empty. With a folder at 1 whose next index is 3, entry 3 finds it
  // closed and belongs to the root.
  for (std::size_t i = 1; i < count; ++i) {
    while (open.back().second <= i) open.pop_back();
    const TocEntry e = DecodeTocEntry(raw + i * layout::kTocEntrySize);
    const std::string where = "entry " + std::to_string(i) + " at " + Hex(i * layout::kTocEntrySize);
    if (e.nameOffset >= names.size()) return fail(where + ": name offset past the string table");
    const std::size_t nul = names.find('\0', e.nameOffset);
    if (nul == std::string_view::npos) return fail(where + ": name without its ending NUL");
    TableItem& item = result.items[i];
    item.name = std::string(names.substr(e.nameOffset, nul - e.nameOffset));
    // The parent comes from the nesting; the parent index stored in a folder's word2 is not
    // consulted.
    item.parent = open.back().first;
    item.folder = e.IsFolder();
    if (item.folder) {
      const auto next = static_cast<std::uint32_t>(e.word3);
      // A next index of i + 1 is valid and means an empty folder.
      if (next <= i || next > open.back().second) {
        return fail(where + ": next index " + std::to_string(next) + " does not nest in its folder");
      }
      open.emplace_back(i, next);
    } else {
      item.offset = static_cast<std::uint32_t>(e.word2);
      item.length = static_cast<std::uint32_t>(e.word3);
    }
  }
  return result;
}

}  // namespace vesper
