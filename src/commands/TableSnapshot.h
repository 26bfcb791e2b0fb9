#pragma once
// The table of contents as the window's tree was built from it. The window keeps its tree
// from one command to the next (nothing else of the image is kept), and the tree's nodes name
// entries by their place in the table; before a command acts on a node, the table must still
// be this one, or the node may name another entry.

#include <array>
#include <string>

#include "core/GCISO.h"

namespace vesper::commands {

struct TableSnapshot {
  // The header's DOL offset, TOC offset, TOC size and maximum TOC size, as stored.
  std::array<char, 16> headerFields{};
  // The TOC's bytes as the header gives their place and size (what lies inside the image).
  std::string toc;

  bool operator==(const TableSnapshot&) const = default;
};

// Reads the snapshot of the open image (the caller holds the image's lock). A TOC size beyond
// kMaxSnapshotToc is read up to that size: such a table is damaged and no command writes into it.
TableSnapshot TakeTableSnapshot(GCISO& iso);
inline constexpr std::size_t kMaxSnapshotToc = 64u << 20;

// A command on a node found the table changed by another program: nothing was written.
inline constexpr const char* kTableChangedLine = "错误: GC-Iso 已被其它程序改变, 目录已重新读取. 请重新选择.";
// A command on the whole image found it changed before it began: the tree is read again and
// the command goes on with the image as it is now.
inline constexpr const char* kTableReloadedLine = "GC-Iso 已被其它程序改变, 目录已重新读取.";

}  // namespace vesper::commands
