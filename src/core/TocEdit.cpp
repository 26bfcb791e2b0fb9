/*
 * Turns a flat table of contents into a tree that can be edited, and the tree back into table
 * bytes. TreeFromToc builds the nodes, the find, remove and insert helpers work on them, and
 * EncodeToc numbers the entries afresh by walking the tree depth first. Until then a node is
 * recognised by oldIndex, its index in the table that was read, which says nothing about its place
 * in the new one. Nodes lie by value in their parent's vector, so an insertion or removal can
 * invalidate pointers to the siblings.
 */
#include "TocEdit.h"

#include "TocTable.h"

#include <algorithm>
#include <functional>

#include "ByteOrder.h"
#include "Layout.h"

namespace vesper {

namespace {

// Serves equality only, so folding down is as good as folding up; for sorting it would differ from
// DiscNameLess on '_', which lies between the two cases.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return Lower(static_cast<unsigned char>(x)) < Lower(static_cast<unsigned char>(y));
  });
}


}  // namespace

TocNode TreeFromToc(const Toc& toc) {
  TocNode root;
  root.folder = true;
  root.oldIndex = 0;
  // These pointers stay good because a folder's children grow only while that folder is on top,
  // when no pointer to one of them is on the stack.
  std::vector<TocNode*> stack{&root};
  toc.Walk([&](const WalkStep& step) {
    if (step.event == WalkEvent::LeaveFolder) {
      stack.pop_back();
      return WalkAction::Continue;
    }
    TocNode node;
    node.name = toc.Name(step.index);
    node.oldIndex = step.index;
    node.folder = step.event == WalkEvent::EnterFolder;
    if (!node.folder) {
      node.offset = step.entry.Offset();
      node.length = step.entry.Length();
    }
    TocNode& parent = *stack.back();
    parent.children.push_back(std::move(node));
    if (step.event == WalkEvent::EnterFolder) stack.push_back(&parent.children.back());
    return WalkAction::Continue;
  });
  return root;
}

TocNode* FindByOldIndex(TocNode& root, std::size_t index) {
  if (root.oldIndex == index) return &root;
  for (TocNode& child : root.children) {
    if (TocNode* found = FindByOldIndex(child, index)) return found;
  }
  return nullptr;
}

bool RemoveByOldIndex(TocNode& root, std::size_t index) {
  for (auto it = root.children.begin(); it != root.children.end(); ++it) {
    if (it->oldIndex == index) {
      // The erase invalidates the iterator, so the search must end here.
      root.children.erase(it);
      return true;
    }
    if (it->folder && RemoveByOldIndex(*it, index)) return true;
  }
  return false;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !LessIgnoringCase(a, b) && !LessIgnoringCase(b, a);
}

bool HasChildNamed(const TocNode& folder, std::string_view name) {
  return std::any_of(folder.children.begin(), folder.children.end(),
                     [&](const TocNode& c) { return SameNameIgnoringCase(c.name, name); });
}

TocNode& InsertChild(TocNode& folder, TocNode child) {
  // Equal names go after those already there, and '_' (0x5F) sorts after 'Z' (0x5A).
  const auto at = std::find_if(folder.children.begin(), folder.children.end(),
                               [&](const TocNode& c) { return DiscNameLess(child.name, c.name); });
  return *folder.children.insert(at, std::move(child));
}

std::size_t EntryCount(const TocNode& root) {
  std::size_t n = 1;
  for (const TocNode& c : root.children) n += EntryCount(c);
  return n;
}

std::optional<std::string> EncodeToc(const TocNode& root) {
  std::vector<TocRecord> records;
  records.reserve(EntryCount(root));
  records.push_back({"", true, 0, static_cast<std::uint32_t>(EntryCount(root))});
  std::function<void(const TocNode&, std::uint32_t)> add = [&](const TocNode& folder, std::uint32_t folderIndex) {
    for (const TocNode& c : folder.children) {
      const auto index = static_cast<std::uint32_t>(records.size());
      if (c.folder) {
        // The next index is one past the folder's whole subtree: a folder at index 1 holding one
        // file has an EntryCount of 2 and gets 3.
        records.push_back({c.name, true, folderIndex, static_cast<std::uint32_t>(index + EntryCount(c))});
        add(c, index);
      } else {
        records.push_back({c.name, false, static_cast<std::uint32_t>(c.offset), static_cast<std::uint32_t>(c.length)});
      }
    }
  };
  add(root, 0);
  auto encoded = vesper::EncodeToc(records);
  if (!encoded) return std::nullopt;
  return std::move(encoded->bytes);
}

std::string PathOfNode(const TocNode& root, const TocNode* target) {
  std::function<bool(const TocNode&, std::string&)> find = [&](const TocNode& folder, std::string& path) {
    for (const TocNode& c : folder.children) {
      // The length before this child's name, restored when the target is not under it. A target
      // that is the root or not in the tree leaves the path empty.
      const std::size_t keep = path.size();
      path += (path.empty() ? "" : "/") + c.name;
      if (&c == target || (c.folder && find(c, path))) return true;
      path.resize(keep);
    }
    return false;
  };
  std::string path;
  find(root, path);
  return path;
}

}  // namespace vesper
