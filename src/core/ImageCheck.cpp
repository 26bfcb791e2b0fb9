#include "ImageCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

#include "DiscText.h"
#include "GCISO.h"
#include "Layout.h"
#include "Toc.h"

namespace vesper {

namespace {

constexpr std::int64_t kHeaderFieldsEnd = layout::kTocSizeField + 4;
constexpr std::int64_t kSystemEnd = std::int64_t{layout::kApploaderOffset} + layout::kApploaderSize;
// The longest file name the host takes, in bytes.
constexpr std::size_t kMaxHostNameLength = 255;
// Names quoted in messages are cut to this many bytes.
constexpr std::size_t kQuotedNameLength = 48;

std::string Hex(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<long long>(v));
  return buf;
}

std::string Range(std::int64_t start, std::int64_t end) { return Hex(start) + "-" + Hex(end); }

// A UTF-8 text cut at a character boundary, in double quotes.
std::string Quoted(const std::string& utf8) {
  if (utf8.size() <= kQuotedNameLength) return '"' + utf8 + '"';
  std::size_t cut = kQuotedNameLength;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return '"' + utf8.substr(0, cut) + "...\"";
}

class Report {
 public:
  void Add(ProblemKind kind, std::string where, std::string message) {
    if (++counts_[kind] > kMaxProblemsPerKind) return;
    items_.push_back({kind, std::move(where), std::move(message)});
  }
  bool Has(ProblemKind kind, std::string_view where = {}) const {
    return std::any_of(items_.begin(), items_.end(), [&](const ImageProblem& p) {
      return p.kind == kind && (where.empty() || p.where == where);
    });
  }
  std::vector<ImageProblem> Finish() {
    for (const auto& [kind, count] : counts_) {
      if (count > kMaxProblemsPerKind) {
        items_.push_back({kind, "image", "and " + std::to_string(count - kMaxProblemsPerKind) +
                                             " more problems of this kind"});
      }
    }
    return std::move(items_);
  }

 private:
  std::vector<ImageProblem> items_;
  std::map<ProblemKind, std::size_t> counts_;
};

struct Extent {
  std::int64_t start;
  std::int64_t end;
  std::size_t entry;  // 0: a system area
  const char* area;   // its name, for system areas
};

class Checker {
 public:
  explicit Checker(GCISO& iso) : iso_(iso), imageSize_(iso.GetImageSize()) {}

  std::vector<ImageProblem> Run() {
    if (!CheckSize()) return report_.Finish();
    ReadHeader();
    CheckLayout();
    const Toc toc = Toc::Read(iso_);
    AddTableProblems(toc);
    CheckNames(toc);
    CheckFiles(toc);
    CheckBanner(toc);
    return report_.Finish();
  }

 private:
  bool CheckSize() {
    if (imageSize_ < kHeaderFieldsEnd) {
      report_.Add(ProblemKind::ImageSize, "image",
                  "the image is " + std::to_string(imageSize_) + " bytes; the header's DOL and TOC fields end at " +
                      Hex(kHeaderFieldsEnd));
      return false;
    }
    if (imageSize_ < kSystemEnd) {
      report_.Add(ProblemKind::ImageSize, "image",
                  "the image ends at " + Hex(imageSize_) + ", inside the apploader area (which ends at " +
                      Hex(kSystemEnd) + ")");
    }
    return true;
  }

  void ReadHeader() {
    dol_ = iso_.GetDolOffset();
    toc_ = iso_.GetTocOffset();
    tocSize_ = iso_.GetTocSize();
    tocEnd_ = toc_ + std::max<std::int64_t>(tocSize_, 0);
  }

  void CheckLayout() {
    const std::string dolWhere = "header " + Hex(layout::kDolOffsetField);
    if (dol_ < 0) {
      report_.Add(ProblemKind::Layout, dolWhere, "DOL offset " + Hex(dol_ & 0xFFFFFFFF) + " is 2 GiB or more");
    } else if (dol_ < kSystemEnd) {
      report_.Add(ProblemKind::Layout, dolWhere,
                  "DOL offset " + Hex(dol_) + " lies before the end of the apploader area " + Hex(kSystemEnd));
    } else if (dol_ > imageSize_) {
      report_.Add(ProblemKind::Layout, dolWhere,
                  "DOL offset " + Hex(dol_) + " lies past the image end " + Hex(imageSize_));
    }

    const std::string tocWhere = "header " + Hex(layout::kTocOffsetField);
    if (toc_ < 0) {
      report_.Add(ProblemKind::Layout, tocWhere, "TOC offset " + Hex(toc_ & 0xFFFFFFFF) + " is 2 GiB or more");
    } else if (toc_ >= imageSize_) {
      report_.Add(ProblemKind::Layout, tocWhere,
                  "TOC offset " + Hex(toc_) + " lies at or past the image end " + Hex(imageSize_));
    } else if (toc_ < kSystemEnd) {
      report_.Add(ProblemKind::Layout, tocWhere,
                  "TOC offset " + Hex(toc_) + " lies before the end of the apploader area " + Hex(kSystemEnd));
    } else if (toc_ < dol_) {
      report_.Add(ProblemKind::Layout, tocWhere,
                  "TOC offset " + Hex(toc_) + " lies before the DOL offset " + Hex(dol_));
    }

    const std::string sizeWhere = "header " + Hex(layout::kTocSizeField);
    if (tocSize_ < 0) {
      report_.Add(ProblemKind::Layout, sizeWhere, "TOC size " + Hex(tocSize_ & 0xFFFFFFFF) + " is 2 GiB or more");
    } else if (toc_ >= 0 && tocEnd_ > imageSize_) {
      report_.Add(ProblemKind::Layout, sizeWhere,
                  "TOC end " + Hex(tocEnd_) + " (offset + size) lies past the image end " + Hex(imageSize_));
    }
  }

  // The table reader's own findings, sorted into kinds. Facts that the header checks already
  // reported are not repeated.
  void AddTableProblems(const Toc& toc) {
    for (const std::string& line : toc.Problems()) {
      const auto colon = line.find(": ");
      std::string where = colon == std::string::npos ? "TOC" : line.substr(0, colon);
      std::string message = colon == std::string::npos ? line : line.substr(colon + 2);
      const auto says = [&](std::string_view words) { return message.find(words) != std::string::npos; };
      ProblemKind kind = ProblemKind::Table;
      if (says("root entry lies outside")) {
        if (report_.Has(ProblemKind::Layout, "header " + Hex(layout::kTocOffsetField))) continue;
        kind = ProblemKind::Layout;
      } else if (says("TOC size") && says("negative")) {
        continue;  // reported with the header
      } else if (says("root counts")) {
        kind = ProblemKind::EntryCount;
      } else if (says("larger than the TOC size")) {
        if (report_.Has(ProblemKind::EntryCount)) continue;
        kind = ProblemKind::EntryCount;
      } else if (says("not a folder")) {
        kind = ProblemKind::Root;
      } else if (says("next index")) {
        kind = ProblemKind::FolderRange;
      }
      report_.Add(kind, std::move(where), std::move(message));
    }
  }

  std::string EntryWhere(std::size_t index) const {
    return "entry " + std::to_string(index) + " at " +
           Hex(toc_ + static_cast<std::int64_t>(index) * layout::kTocEntrySize);
  }

  std::string ShownPath(const Toc& toc, std::size_t index) const {
    return Quoted(DecodeDiscText(toc.PathOf(index), page_));
  }

  void CheckNames(const Toc& toc) {
    page_ = iso_.GetCodePage();
    const std::int64_t tableEnd = std::min(tocSize_ < 0 ? imageSize_ : tocEnd_, std::int64_t{imageSize_});
    const std::int64_t tableSize = tableEnd - toc.StringTableOffset();
    if (toc.Count() > 1 && tableSize <= 0) {
      report_.Add(ProblemKind::NameOffset, "TOC at " + Hex(toc_),
                  "there is no string table: the entry table fills the TOC, so no name lies inside it");
    }
    // Without a string table every name is read from outside the TOC; that is one problem.
    if (tableSize <= 0) return;
    for (std::size_t i = 1; i < toc.Count(); ++i) {
      const std::uint32_t offset = toc.Entry(i).nameOffset;
      if (offset >= tableSize) {
        report_.Add(ProblemKind::NameOffset, EntryWhere(i),
                    "name offset " + Hex(offset) + " lies past the string table (" + std::to_string(tableSize) +
                        " bytes)");
        continue;
      }
      const std::string name = toc.Name(i);
      if (offset + static_cast<std::int64_t>(name.size()) >= tableSize) {
        report_.Add(ProblemKind::NameEnd, EntryWhere(i),
                    "name at offset " + Hex(offset) + " runs past the end of the string table without its NUL");
      }
      CheckHostName(i, DecodeDiscText(name, page_));
    }
  }

  // Extraction makes one host file or folder of each name.
  void CheckHostName(std::size_t index, const std::string& name) {
    std::string why;
    if (name.empty()) {
      why = "the name is empty";
    } else if (name == "." || name == "..") {
      why = "the name " + Quoted(name) + " means a folder of the host";
    } else if (name.find_first_of("/\\:") != std::string::npos) {
      why = "the name " + Quoted(name) + " contains '" + name[name.find_first_of("/\\:")] + "'";
    } else if (name.size() > kMaxHostNameLength) {
      why = "the name " + Quoted(name) + " is " + std::to_string(name.size()) + " bytes long; a host file name has " +
            std::to_string(kMaxHostNameLength) + " at most";
    }
    if (!why.empty()) report_.Add(ProblemKind::HostName, EntryWhere(index), why + ": it cannot be a host file name");
  }

  void CheckFiles(const Toc& toc) {
    std::vector<Extent> extents;
    extents.push_back({0, kSystemEnd, 0, "the header and apploader area"});
    if (dol_ >= 0 && toc_ > dol_) extents.push_back({dol_, toc_, 0, "the DOL room"});
    if (toc_ >= 0 && tocSize_ > 0) extents.push_back({toc_, tocEnd_, 0, "the TOC"});
    for (std::size_t i = 1; i < toc.Count(); ++i) {
      const TocEntry& e = toc.Entry(i);
      if (e.IsFolder()) continue;
      if (e.Offset() < 0 || e.Length() < 0) {
        report_.Add(ProblemKind::FileExtent, EntryWhere(i),
                    ShownPath(toc, i) + ": offset " + Hex(e.Offset() & 0xFFFFFFFFLL) + " or length " +
                        Hex(e.Length() & 0xFFFFFFFFLL) + " is 2 GiB or more");
        continue;
      }
      if (e.Length() == 0) continue;
      const std::int64_t end = std::int64_t{e.Offset()} + e.Length();
      if (end > imageSize_) {
        report_.Add(ProblemKind::FileExtent, EntryWhere(i),
                    ShownPath(toc, i) + ": data " + Range(e.Offset(), end) + " runs past the image end " +
                        Hex(imageSize_));
      }
      extents.push_back({e.Offset(), end, i, nullptr});
    }
    CheckOverlaps(toc, extents);
  }

  std::string Describe(const Toc& toc, const Extent& x) const {
    const std::string what = x.entry == 0 ? std::string(x.area) : EntryWhere(x.entry) + " " + ShownPath(toc, x.entry);
    return what + " " + Range(x.start, x.end);
  }

  // Sorted by start, each extent is compared with the one reaching furthest among those before
  // it: every extent that overlaps an earlier one is reported once.
  void CheckOverlaps(const Toc& toc, std::vector<Extent>& extents) {
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    const Extent* furthest = nullptr;
    for (const Extent& x : extents) {
      if (furthest && x.start < furthest->end && (x.entry != 0 || furthest->entry != 0)) {
        const Extent& file = x.entry != 0 ? x : *furthest;
        const Extent& other = x.entry != 0 ? *furthest : x;
        report_.Add(ProblemKind::Overlap, EntryWhere(file.entry),
                    "data " + Range(file.start, file.end) + " overlaps " + Describe(toc, other));
      }
      if (!furthest || x.end > furthest->end) furthest = &x;
    }
  }

  void CheckBanner(const Toc& toc) {
    const auto index = toc.FindByName(kBannerFileName);
    if (!index) return;
    const TocEntry& e = toc.Entry(*index);
    if (e.IsFolder()) {
      report_.Add(ProblemKind::Banner, EntryWhere(*index), "opening.bnr is a folder");
      return;
    }
    const std::string version = iso_.GetBannerVersion();
    const std::int32_t need = BannerLayoutSize(version);
    if (e.Length() < need) {
      report_.Add(ProblemKind::Banner, EntryWhere(*index),
                  "opening.bnr is " + std::to_string(e.Length()) + " bytes; a banner of version " +
                      Quoted(DecodeDiscText(version, page_)) + " needs " + std::to_string(need));
    }
  }

  GCISO& iso_;
  std::int64_t imageSize_;
  std::int64_t dol_ = 0;
  std::int64_t toc_ = 0;
  std::int64_t tocSize_ = 0;
  std::int64_t tocEnd_ = 0;
  CodePage page_ = CodePage::Windows1252;
  Report report_;
};

}  // namespace

std::string_view KindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::ImageSize: return "image-size";
    case ProblemKind::Layout: return "layout";
    case ProblemKind::EntryCount: return "entry-count";
    case ProblemKind::Root: return "root";
    case ProblemKind::FolderRange: return "folder-range";
    case ProblemKind::NameOffset: return "name-offset";
    case ProblemKind::NameEnd: return "name-end";
    case ProblemKind::HostName: return "host-name";
    case ProblemKind::FileExtent: return "file-extent";
    case ProblemKind::Overlap: return "overlap";
    case ProblemKind::Banner: return "banner";
    case ProblemKind::Table: return "table";
  }
  return "table";
}

std::vector<ImageProblem> CheckImage(GCISO& iso) {
  if (!iso.IsOpen()) return {{ProblemKind::ImageSize, "image", "no image is open"}};
  PositionGuard guard(iso.GetFile());
  return Checker(iso).Run();
}

}  // namespace vesper
