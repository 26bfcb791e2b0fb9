#include "ShownPath.h"

#include "Toc.h"

namespace vesper {

namespace {

// The last kMaxShownPath bytes of a UTF-8 text, from a character's start.
std::string_view LastBytes(std::string_view utf8) {
  std::size_t from = utf8.size() - kMaxShownPath;
  while (from < utf8.size() && (static_cast<unsigned char>(utf8[from]) & 0xC0) == 0x80) ++from;
  return utf8.substr(from);
}

}  // namespace

const std::string& ShownPaths::Of(std::size_t index) {
  static const std::string none;
  if (index == 0 || index >= toc_.Count()) return none;
  const auto [at, added] = made_.try_emplace(index);
  if (added) at->second = Make(index);
  return at->second;
}

std::string ShownPaths::Make(std::size_t index) {
  ReadNamesUp(index);
  std::string_view shown = joined_;
  const bool whole = toc_.ParentOf(chain_.front().index) == 0 && rawBytes_ <= kMaxShownPath;
  if (whole) {
    // Joined as Toc::PathOf joins a path: empty names nearest the root add nothing, not even
    // a '/', and the first name has none before it (fuzz_read compares the two).
    std::size_t empty = 0;
    while (empty < chain_.size() && chain_[empty].rawSize == 0) ++empty;
    shown = empty == chain_.size() ? std::string_view() : shown.substr(empty + 1);
  }
  // Cut, and cut a whole one that is longer than it may be (decoding can make it longer).
  if (shown.size() > kMaxShownPath) {
    shown = LastBytes(shown);
  } else if (whole) {
    return std::string(shown);
  }
  std::string cut;
  cut.reserve(3 + shown.size());
  cut.append("...").append(shown);
  return cut;
}

// Names are added while there are fewer than kMaxShownNames and they come to at most
// kMaxShownPath bytes, up to the root.
bool ShownPaths::Complete(std::size_t count, std::size_t bytes, std::size_t top) const {
  return toc_.ParentOf(top) == 0 || count >= kMaxShownNames || bytes > kMaxShownPath;
}

// Makes chain_ the names from the entry up, as far as a path shown whole may reach and one name
// further. joined_ holds them decoded, from the root side, each after a '/': a '/' never
// continues a character in either code page, so the names decode one by one as the whole path
// would.
//
// Problems come in entry order, so the next entry mostly shares its folders with the last one:
// the last chain is kept and changed at its ends (the entry's side and the root's side) instead
// of being made anew, and only names not in it are read and decoded. A table nested a thousand
// deep makes a problem for each of its entries, each path 64 names long.
void ShownPaths::ReadNamesUp(std::size_t index) {
  // The entry's names up to the first one the chain holds, or as far as they reach alone.
  pending_.clear();
  pendingText_.clear();
  std::size_t pendingBytes = 0;
  std::size_t at = chain_.size();  // the chain below it is searched: a parent's index is below its child's
  bool joins = false;
  for (std::size_t i = index;; i = toc_.ParentOf(i)) {
    while (at > 0 && chain_[at - 1].index > i) --at;
    joins = at > 0 && chain_[at - 1].index == i;
    if (joins) break;
    const std::string_view raw = toc_.NameView(toc_.Entry(i).nameOffset, held_);
    const std::size_t before = pendingText_.size();
    AppendDiscText(pendingText_, raw, page_);
    pending_.push_back({i, raw.size(), pendingText_.size() - before});
    pendingBytes += raw.size();
    if (Complete(pending_.size(), pendingBytes, i)) break;
  }
  // Off the entry's side: what the chain holds below the join, or all of it.
  for (std::size_t keep = joins ? at : 0; chain_.size() > keep;) {
    joined_.resize(joined_.size() - 1 - chain_.back().shownSize);
    rawBytes_ -= chain_.back().rawSize;
    chain_.pop_back();
  }
  // On: the entry's new names, the one nearest the root first (the last one decoded).
  std::size_t end = pendingText_.size();
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    end -= it->shownSize;
    chain_.push_back(*it);
    joined_.append("/").append(pendingText_, end, it->shownSize);
    rawBytes_ += it->rawSize;
  }
  // Off the root's side: names past where the chain is complete.
  std::size_t off = 0;
  std::size_t offShown = 0;
  std::size_t bytes = rawBytes_;
  while (chain_.size() - off > 1 && Complete(chain_.size() - off - 1, bytes - chain_[off].rawSize, chain_[off + 1].index)) {
    offShown += 1 + chain_[off].shownSize;
    bytes -= chain_[off].rawSize;
    ++off;
  }
  if (off > 0) {
    chain_.erase(chain_.begin(), chain_.begin() + static_cast<std::ptrdiff_t>(off));
    joined_.erase(0, offShown);
    rawBytes_ = bytes;
  }
  // On: names up to where it is complete.
  while (!Complete(chain_.size(), rawBytes_, chain_.front().index)) {
    const std::size_t up = toc_.ParentOf(chain_.front().index);
    const std::string_view raw = toc_.NameView(toc_.Entry(up).nameOffset, held_);
    pendingText_.clear();
    AppendDiscText(pendingText_, raw, page_);
    chain_.insert(chain_.begin(), {up, raw.size(), pendingText_.size()});
    joined_.insert(0, pendingText_).insert(0, "/");
    rawBytes_ += raw.size();
  }
}

}  // namespace vesper
