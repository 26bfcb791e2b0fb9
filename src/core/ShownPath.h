#pragma once
// The paths the image check shows with its problems: an entry's path from the root, decoded
// to UTF-8. A path of at most kMaxShownNames names and kMaxShownPath bytes is shown whole; a
// longer one (only a damaged table makes one: folders nested thousands deep, names of 2 KB) is
// shown by its last names and bytes after "...", read from the entry up only as far as they
// reach. Made whole, a table of 23 KB made paths of megabytes for each of a thousand problems,
// and reading them took seconds and gigabytes.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "DiscText.h"

namespace vesper {

class Toc;

inline constexpr std::size_t kMaxShownNames = 64;
inline constexpr std::size_t kMaxShownPath = 1024;

class ShownPaths {
 public:
  ShownPaths(const Toc& toc, CodePage page) : toc_(toc), page_(page) {}

  // The entry's path as shown; empty for the root and past the table. A damaged table names
  // the same entries in many problems, so each path is made once.
  const std::string& Of(std::size_t index);

 private:
  std::string Make(std::size_t index);
  void ReadNamesUp(std::size_t index);
  bool Complete(std::size_t count, std::size_t bytes, std::size_t top) const;

  const Toc& toc_;
  CodePage page_;
  std::unordered_map<std::size_t, std::string> made_;  // by entry, as they are asked for
  // The last path's entries from the root's side down to the entry (their names in joined_),
  // and the sum of their names' raw sizes. It holds at most kMaxShownNames + 1 names, so
  // changing its root's side moves little.
  struct NameLink {
    std::size_t index;
    std::size_t rawSize;
    std::size_t shownSize;
  };
  std::vector<NameLink> chain_;
  std::string joined_;
  std::size_t rawBytes_ = 0;
  // The names ReadNamesUp reads next, decoded one after another into pendingText_.
  std::vector<NameLink> pending_;
  std::string pendingText_;
  std::string held_;  // a name NameView reads from the image
};

}  // namespace vesper
