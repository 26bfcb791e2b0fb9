#pragma once
// The table of contents as an editable tree, and its encoding back into the bytes of a table:
// entries in depth-first order (a folder, then everything inside it), each folder's children
// in the order they are kept, and the names in entry order after the entries. A structural
// change edits the tree and writes the encoded table into free space.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Toc.h"

namespace vesper {

struct TocNode {
  static constexpr std::size_t kNew = static_cast<std::size_t>(-1);

  std::string name;  // raw bytes in the disc's code page
  bool folder = false;
  std::int64_t offset = 0;  // files
  std::int64_t length = 0;  // files
  std::vector<TocNode> children;
  std::size_t oldIndex = kNew;  // the entry it came from, or kNew
  std::string source;           // a new file: the host file its bytes come from
};

// The tree of a table that the walk accepts (the root is the returned node).
TocNode TreeFromToc(const Toc& toc);

// The node that came from entry index, or null.
TocNode* FindByOldIndex(TocNode& root, std::size_t index);
// Removes the node that came from entry index (and everything inside it); false when none.
bool RemoveByOldIndex(TocNode& root, std::size_t index);

// Names compared as the lookup by name compares them: ASCII letters regardless of case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// True when folder already holds a child of that name (regardless of ASCII case).
bool HasChildNamed(const TocNode& folder, std::string_view name);
// Inserts child among folder's children before the first whose name sorts after it
// (ASCII case folded), as the discs keep their entries; returns the inserted node.
TocNode& InsertChild(TocNode& folder, TocNode child);

// Counts of a tree.
std::size_t EntryCount(const TocNode& root);

// The table's bytes: entries, then names. Root: name offset 0, count as its next index.
std::optional<std::string> EncodeToc(const TocNode& root);

// Raw path of the first node (in entry order) that is target, joined by '/'.
std::string PathOfNode(const TocNode& root, const TocNode* target);

}  // namespace vesper
