#include "Toc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <forward_list>

#include "DiscStructures.h"
#include "GCISO.h"
#include "Layout.h"

namespace vesper {

namespace {

// The string table is kept in memory up to this size; names beyond it are read from the image.
constexpr std::int64_t kMaxStringsInMemory = std::int64_t{64} << 20;

std::string Hex(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<long long>(v));
  return buf;
}

unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

TocEntry DecodeTocEntry(const ondisc::TocEntryBytes& raw) {
  TocEntry e;
  e.type = raw.Type();
  e.nameOffset = raw.NameOffset();
  e.word2 = raw.word2.GetSigned();
  e.word3 = raw.word3.GetSigned();
  return e;
}

TocEntry DecodeTocEntry(const unsigned char* bytes) {
  return DecodeTocEntry(ondisc::From<ondisc::TocEntryBytes>(bytes));
}

Toc Toc::Read(GCISO& iso) {
  Toc toc = ReadEntries(iso);
  toc.ComputeRanges();
  return toc;
}

std::optional<TocEntry> Toc::FindEntry(GCISO& iso, std::string_view name) {
  const Toc toc = ReadEntries(iso);
  const auto index = toc.FindByName(name);
  if (!index) return std::nullopt;
  return toc.entries_[*index];
}

Toc Toc::ReadEntries(GCISO& iso) {
  Toc toc;
  toc.iso_ = &iso;
  // Every read below is positioned (pread), so the stream's position is left alone.
  const ondisc::DiscHeader header = iso.ReadHeader();
  toc.tocOffset_ = header.tocOffset.GetSigned();
  toc.tocSize_ = header.tocSize.GetSigned();
  const std::int64_t imageSize = iso.GetImageSize();
  toc.imageSize_ = imageSize;
  const std::int64_t tocOffset = toc.tocOffset_;
  // Made only for a problem: the accessors read the table for every call.
  const auto at = [&] { return "TOC at " + Hex(static_cast<std::uint32_t>(toc.tocOffset_)); };

  if (tocOffset < 0 || tocOffset + layout::kTocEntrySize > imageSize) {
    toc.problems_.push_back({TocProblemKind::RootOutside, 0, tocOffset,
                             at() + ": the root entry lies outside the image (" + Hex(imageSize) + " bytes)"});
    return toc;
  }
  // The entries are read in pieces through one buffer on the stack and decoded straight into
  // the table: no copy of the raw table, no table of zeros first. The first piece is read
  // with the root, as far as the image goes, before the root says how many there are.
  constexpr std::int64_t kPiece = 256;
  unsigned char raw[std::size_t{kPiece} * layout::kTocEntrySize];
  const std::int64_t firstPiece = std::min<std::int64_t>(kPiece, (imageSize - tocOffset) / layout::kTocEntrySize);
  iso.ReadAt(tocOffset, raw, static_cast<std::size_t>(firstPiece) * layout::kTocEntrySize);
  const TocEntry rootEntry = DecodeTocEntry(raw);
  toc.declaredCount_ = static_cast<std::uint32_t>(rootEntry.word3);
  toc.stringTableOffset_ = tocOffset + std::int64_t{layout::kTocEntrySize} * toc.declaredCount_;

  // How many entries the TOC size and the image allow.
  std::int64_t limit = (imageSize - tocOffset) / layout::kTocEntrySize;
  if (toc.tocSize_ >= 0) limit = std::min<std::int64_t>(limit, toc.tocSize_ / layout::kTocEntrySize);
  else
    toc.problems_.push_back({TocProblemKind::NegativeTocSize, 0, static_cast<std::uint32_t>(toc.tocSize_),
                             at() + ": the TOC size " + Hex(static_cast<std::uint32_t>(toc.tocSize_)) + " is negative"});
  limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(kMaxEntries));
  std::int64_t count = toc.declaredCount_;
  if (count == 0) {
    toc.problems_.push_back({TocProblemKind::CountZero, 0, 0, at() + ": the root counts no entries, not even itself"});
    count = 1;
  }
  if (count > limit) {
    toc.problems_.push_back({TocProblemKind::CountTooLarge, 0, toc.declaredCount_,
                             at() + ": the root counts " + std::to_string(toc.declaredCount_) +
                                 " entries, but the table can hold " + std::to_string(std::max<std::int64_t>(limit, 1))});
    count = std::max<std::int64_t>(limit, 1);
  }
  if (!rootEntry.IsFolder()) {
    toc.problems_.push_back({TocProblemKind::RootNotFolder, 0, rootEntry.type,
                             at() + ": the root entry is not a folder (type " + std::to_string(rootEntry.type) + ")"});
  }

  // The largest name offset comes along: no name reaches further than it and a name's longest
  // length, however large the TOC size claims to be.
  std::uint32_t lastName = 0;
  toc.entries_.resize(static_cast<std::size_t>(count));
  TocEntry* next = toc.entries_.data();
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t piece = std::min<std::int64_t>(count - done, kPiece);
    const std::size_t bytes = static_cast<std::size_t>(piece) * layout::kTocEntrySize;
    // Bytes the image does not hold read as zero. The count is cut to what the image holds,
    // so the first piece is already in the buffer.
    if (done > 0) iso.ReadAt(tocOffset + done * layout::kTocEntrySize, raw, bytes);
    for (const unsigned char* at = raw; at < raw + bytes; at += layout::kTocEntrySize) {
      *next = DecodeTocEntry(at);
      lastName = std::max<std::uint32_t>(lastName, next->nameOffset);
      ++next;
    }
    done += piece;
  }

  // The string table as far as the TOC reaches, plus room for the last name's 2047 bytes.
  const std::int64_t tocEnd = tocOffset + std::max<std::int32_t>(toc.tocSize_, 0);
  std::int64_t stringsEnd = std::max(tocEnd, toc.stringTableOffset_) + static_cast<std::int64_t>(layout::kMaxTextLength);
  stringsEnd = std::min({stringsEnd, imageSize, toc.stringTableOffset_ + kMaxStringsInMemory});
  stringsEnd = std::min(stringsEnd, toc.stringTableOffset_ + lastName + static_cast<std::int64_t>(layout::kMaxTextLength));
  if (stringsEnd > toc.stringTableOffset_) {
    toc.strings_.resize(static_cast<std::size_t>(stringsEnd - toc.stringTableOffset_));
    toc.strings_.resize(iso.ReadAt(toc.stringTableOffset_, toc.strings_.data(), toc.strings_.size()));
  }
  if (toc.tocSize_ >= 0 && toc.stringTableOffset_ > tocEnd) {
    toc.problems_.push_back({TocProblemKind::EntriesPastTocSize, 0, toc.declaredCount_,
                             at() + ": the entry table (" + std::to_string(toc.declaredCount_) +
                                 " entries) is larger than the TOC size " + std::to_string(toc.tocSize_)});
  }
  return toc;
}

void Toc::ComputeRanges() {
  const std::size_t count = entries_.size();
  parents_.assign(count, 0);
  ends_.resize(count);  // each set in the walk below
  if (count == 0) return;
  ends_[0] = static_cast<std::uint32_t>(count);

  struct Open {
    std::size_t index;
    std::size_t end;
  };
  std::vector<Open> stack{{0, count}};
  for (std::size_t i = 1; i < count; ++i) {
    while (i >= stack.back().end) stack.pop_back();
    parents_[i] = static_cast<std::uint32_t>(stack.back().index);
    const TocEntry& e = entries_[i];
    if (!e.IsFolder()) {
      ends_[i] = static_cast<std::uint32_t>(i + 1);
      continue;
    }
    const std::size_t parentEnd = stack.back().end;
    const std::int64_t next = static_cast<std::uint32_t>(e.Next());
    std::size_t end;
    // Made only for a problem: a table of many folders is read for every accessor call.
    const auto where = [&] {
      return "entry " + std::to_string(i) + " at " +
             Hex(std::int64_t{tocOffset_} + static_cast<std::int64_t>(i) * layout::kTocEntrySize);
    };
    if (next <= static_cast<std::int64_t>(i)) {
      problems_.push_back({TocProblemKind::NextNotAfter, i, next,
                           where() + ": folder's next index " + std::to_string(next) + " is not after the folder"});
      end = i + 1;
    } else if (next > static_cast<std::int64_t>(parentEnd)) {
      problems_.push_back({TocProblemKind::NextPastParent, i, next,
                           where() + ": folder's next index " + std::to_string(next) + " reaches past its parent's end " +
                               std::to_string(parentEnd)});
      end = parentEnd;
    } else {
      end = static_cast<std::size_t>(next);
    }
    ends_[i] = static_cast<std::uint32_t>(end);
    stack.push_back({i, end});
  }
}

std::vector<std::string> Toc::Problems() const {
  std::vector<std::string> lines;
  lines.reserve(problems_.size());
  for (const TocProblem& p : problems_) lines.push_back(p.text);
  return lines;
}

std::optional<std::string_view> Toc::NameInTable(std::uint32_t nameOffset) const {
  if (nameOffset >= strings_.size()) return std::nullopt;
  const std::size_t room = std::min(strings_.size() - nameOffset, layout::kMaxTextLength);
  const char* p = strings_.data() + nameOffset;
  return std::string_view(p, strnlen(p, room));
}

std::string_view Toc::NameView(std::uint32_t nameOffset, std::string& held) const {
  if (const auto inTable = NameInTable(nameOffset)) return *inTable;
  held = NameAt(nameOffset);
  return held;
}

std::string Toc::NameAt(std::uint32_t nameOffset) const {
  if (const auto inTable = NameInTable(nameOffset)) return std::string(*inTable);
  // Past what was read in one go (a hostile offset): read it from the image, unless it lies
  // past the image's end, where every byte reads as zero.
  if (!iso_ || !iso_->IsOpen() || stringTableOffset_ + nameOffset >= imageSize_) return {};
  return iso_->ReadTextAt(stringTableOffset_ + nameOffset);
}

std::string Toc::Name(std::size_t index) const { return NameAt(Entry(index).nameOffset); }

std::optional<std::size_t> Toc::FindByName(std::string_view name) const {
  std::string held;
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (EqualsIgnoreAsciiCase(NameView(entries_[i].nameOffset, held), name)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Toc::FindByPath(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || entries_.empty()) return std::nullopt;
  std::size_t folder = 0;
  std::string held;
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    std::optional<std::size_t> found;
    for (std::size_t i = folder + 1; i < ends_[folder];) {
      if (NameView(entries_[i].nameOffset, held) == part) {
        found = i;
        break;
      }
      i = entries_[i].IsFolder() ? ends_[i] : i + 1;
    }
    if (!found) return std::nullopt;
    if (slash == std::string_view::npos) return found;
    if (!entries_[*found].IsFolder()) return std::nullopt;
    folder = *found;
    path.remove_prefix(slash + 1);
  }
}

std::string Toc::PathOf(std::size_t index) const {
  // The names from the entry up; one read from the image stays put in held.
  std::vector<std::string_view> upward;
  upward.reserve(16);
  std::forward_list<std::string> held;
  for (std::size_t i = index; i != 0 && i < entries_.size(); i = parents_[i]) {
    const auto inTable = NameInTable(entries_[i].nameOffset);
    upward.push_back(inTable ? *inTable : std::string_view(held.emplace_front(NameAt(entries_[i].nameOffset))));
  }
  // Joined from the root down; empty names nearest the root add nothing, not even a '/'.
  std::size_t kept = upward.size();
  while (kept > 0 && upward[kept - 1].empty()) --kept;
  std::size_t length = kept > 0 ? kept - 1 : 0;
  for (std::size_t n = 0; n < kept; ++n) length += upward[n].size();
  std::string path;
  path.reserve(length);
  for (std::size_t n = kept; n-- > 0;) {
    path.append(upward[n]);
    if (n > 0) path += '/';
  }
  return path;
}

void Toc::Walk(const std::function<WalkAction(const WalkStep&)>& visit) const {
  const std::size_t count = entries_.size();
  if (count == 0) return;
  std::vector<std::size_t> open{0};  // folders entered and not yet left
  std::size_t i = 1;
  for (;;) {
    while (open.size() > 1 && i >= ends_[open.back()]) {
      const std::size_t f = open.back();
      open.pop_back();
      visit({WalkEvent::LeaveFolder, f, open.back(), static_cast<int>(open.size()), entries_[f]});
    }
    if (i >= count) break;
    const TocEntry& e = entries_[i];
    const std::size_t parent = open.back();
    const int depth = static_cast<int>(open.size());
    if (e.IsFolder()) {
      if (visit({WalkEvent::EnterFolder, i, parent, depth, e}) == WalkAction::SkipChildren) {
        i = ends_[i];
        continue;
      }
      open.push_back(i);
    } else {
      visit({WalkEvent::File, i, parent, depth, e});
    }
    ++i;
  }
}

}  // namespace vesper
