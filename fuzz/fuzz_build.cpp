// Builds an image from a small folder that the input describes, then changes its structure once
// (adds a file or a folder, deletes an entry, or replaces a file with a larger one that moves),
// and judges each result by bytes read without the program's help:
// - the build refuses exactly when the folder gives it a reason to (a system file missing or of
//   the wrong size, a name the disc's code page cannot hold, a bad alignment, an existing output
//   without --force), with an error line, and leaves no output and no temporary file behind;
// - a built image has no check errors and holds the folder: the same names and folders, every
//   file's bytes at the extent its entry gives, the DOL, the apploader, and the header but for
//   the fields the build sets; in a fresh layout every file starts on the alignment;
// - the change is refused and leaves the image as it was, or makes its change and leaves every
//   other entry as it was; either way the check finds no errors.
//
// The input, byte by byte (missing bytes read as zero):
//   options, source kind, system files, more options, table cut, region and apploader size,
//   header DOL offset (2), header TOC offset (2), DOL size (2), entry count; per entry its
//   shape, name length, name bytes, and for files size (2), seed, old offset (2), old length
//   change; then the change: kind, target, size (2), and for an addition name length and bytes.
// The seeds in fuzz/corpus/fuzz_build are written by hand in this form; each name says what it
// holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AutoPort.h"
#include "FuzzImage.h"
#include "TableListing.h"
#include "builder/ImageBuilder.h"
#include "commands/BuildImage.h"
#include "commands/ExtractAll.h"
#include "commands/ReplaceCommands.h"
#include "commands/Session.h"
#include "commands/StructureCommands.h"
#include "core/Banner.h"
#include "core/ByteOrder.h"
#include "core/DiscText.h"
#include "core/GCISO.h"
#include "core/ImageCheck.h"
#include "core/Layout.h"
#include "core/Toc.h"
#include "core/TocEdit.h"
#include "core/TocTable.h"

using namespace vesper;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntries = 12;
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxNameLength = 20;
constexpr std::uint32_t kMaxFileSize = 4096;
constexpr std::uint32_t kMaxDolSize = 2048;

// The input as a stream of small numbers; past its end every number is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() { return std::uint32_t{Byte()} << 8 | Byte(); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Names a host can hold that a build must take, or refuse, or take with care.
constexpr std::array<std::string_view, 20> kOddNames = {
    "opening.bnr", "OPENING.BNR", "&&SystemData", "root",  "sys",        "files",  "a\\b",
    "c:d",         "\xE5\x90\x8D\xE5\x89\x8D" /* 名前 */, "\xC3\xA9" /* é */, "\xC3\xBC.txt" /* ü.txt */,
    "\xE2\x82\xAC" /* € */, "\xEF\xBD\xB1" /* halfwidth katakana A */, "\xEF\xBF\xBD" /* U+FFFD */,
    "\xC3" /* cut UTF-8 */, " ", "~", "a b", "\xE2\x80\xA6" /* … */, "\x7F"};

// A name for a host file: mostly letters, digits and dots; sometimes raw bytes or an odd name.
// Never empty, '.', '..', nor with '/' or NUL, which no host file name can be.
std::string DecodeName(Input& in, std::uint8_t style) {
  static constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  const std::size_t length = in.Byte() % kMaxNameLength + 1;
  std::string name;
  if (style == 7) {
    name = kOddNames[length % kOddNames.size()];
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t b = in.Byte();
      name += style == 6 ? static_cast<char>(b) : kPlain[b % kPlain.size()];
    }
    std::replace(name.begin(), name.end(), '/', '%');
    std::replace(name.begin(), name.end(), '\0', '#');
  }
  if (name == "." || name == "..") name += "x";
  return name;
}

std::string Generated(std::uint32_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(builder::GeneratedByte(seed, i));
  return bytes;
}

enum class InTable { Yes, No, Flipped };  // Flipped: a folder there as a file, or a file as a folder

struct Entry {
  std::string name;  // host name, UTF-8 or not
  bool folder = false;
  std::string data;
  InTable inTable = InTable::Yes;
  std::uint32_t oldOffset = 0;
  std::uint32_t oldLength = 0;
  std::vector<Entry> children;
};

enum class SourceKind { RootInTarget, RootItself, RootWithSlash, SysAndFiles };

struct Folder {
  SourceKind kind = SourceKind::RootInTarget;
  commands::BuildOptions options;
  bool outExists = false;
  std::string header;  // 0x2440 bytes, or one short
  bool headerMissing = false;
  std::string apploader;
  bool apploaderMissing = false;
  std::string dol;
  bool dolMissing = false;
  int table = 0;  // 0: none, 1 and 2: the folder's own, 3: cut short
  std::uint8_t tableCut = 0;
  CodePage page = CodePage::Windows1252;
  std::vector<Entry> root;

  bool NoSystemFolder() const { return headerMissing && apploaderMissing && dolMissing; }
};

Entry DecodeEntry(Input& in, std::uint8_t shape) {
  Entry e;
  e.folder = shape & 1;
  const int table = (shape >> 3) & 3;
  e.inTable = table == 2 ? InTable::No : table == 3 ? InTable::Flipped : InTable::Yes;
  e.name = DecodeName(in, shape >> 5);
  if (e.folder) return e;
  const std::uint32_t size = in.Word() % (kMaxFileSize + 1);
  const std::uint8_t seed = in.Byte();
  const bool banner = e.name == "opening.bnr" || e.name == "OPENING.BNR";
  if (banner && (size & 1)) {
    builder::BannerSpec wanted;
    wanted.version = seed & 1 ? "BNR1" : "BNR2";
    e.data = builder::MakeBannerBytes(wanted);
  } else {
    e.data = Generated(seed, size);
  }
  e.oldOffset = in.Word() * 16;
  const auto change = static_cast<std::int8_t>(in.Byte());
  e.oldLength = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{size} + change * 8));
  return e;
}

bool HasName(const std::vector<Entry>& folder, const std::string& name) {
  return std::any_of(folder.begin(), folder.end(), [&](const Entry& e) { return e.name == name; });
}

Folder DecodeFolder(Input& in) {
  Folder f;
  const std::uint8_t options = in.Byte();
  f.options.freshLayout = options & 1;
  f.options.pad = !(options & 2);
  f.outExists = (options & 0x1C) == 0x1C;
  f.options.force = options & 0x20;
  static constexpr std::array<std::int64_t, 4> kAligns = {commands::BuildOptions{}.align, 4, 32, 2048};
  const int align = options >> 6;
  f.kind = static_cast<SourceKind>(in.Byte() & 3);
  const std::uint8_t system = in.Byte();
  const std::uint8_t more = in.Byte();
  f.options.align = (more & 0xF0) == 0xF0 ? 4 * ((more & 1) + 2) /* 8 or 12: 12 is refused */
                    : (more & 0xF0) == 0xE0 ? 0
                                            : kAligns[static_cast<std::size_t>(align)];
  f.table = (system >> 6) & 3;
  f.tableCut = in.Byte();

  const std::uint8_t region = in.Byte();
  const char letter = "EJPU"[region & 3];
  f.page = CodePageForRegion(letter);
  f.header.assign(layout::kSystemHeaderSize, '\0');
  f.header.replace(0, 6, std::string("GVS") + letter + "01");
  WriteBe32(reinterpret_cast<unsigned char*>(f.header.data()) + layout::kDolOffsetField, in.Word() * 16);
  WriteBe32(reinterpret_cast<unsigned char*>(f.header.data()) + layout::kTocOffsetField, in.Word() * 16);
  switch (system & 3) {
    case 2: f.headerMissing = (more & 2) != 0; break;
    case 3: if (more & 2) f.header.pop_back(); break;
  }
  f.apploaderMissing = ((system >> 2) & 3) == 2 && (more & 4);
  f.apploader = ((system >> 2) & 3) == 3 && (more & 4) ? Generated(region, layout::kApploaderSize + 1)
                                                       : Generated(region, region >> 2);
  f.dolMissing = ((system >> 4) & 3) == 2 && (more & 8);
  f.dol = Generated(region + 1, in.Word() % (kMaxDolSize + 1));

  const std::size_t count = in.Byte() % (kMaxEntries + 1);
  std::vector<std::vector<Entry>*> path{&f.root};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t shape = in.Byte();
    switch ((shape >> 1) & 3) {
      case 1: {
        std::vector<Entry>& here = *path.back();
        if (!here.empty() && here.back().folder && static_cast<int>(path.size()) <= kMaxDepth) {
          path.push_back(&here.back().children);
        }
        break;
      }
      case 2: if (path.size() > 1) path.pop_back(); break;
      case 3: path.resize(1); break;
    }
    Entry e = DecodeEntry(in, shape);
    // A host folder holds one entry of a name. At the top, the system folder's name is taken,
    // and where the tree is the source itself, so are the names that would make the build
    // find another layout in it.
    const bool top = path.size() == 1;
    const bool reserved =
        top && ((f.kind != SourceKind::SysAndFiles && e.name == commands::kSystemDataFolderName) ||
                (f.kind == SourceKind::RootItself && (e.name == commands::kRootFolderName || e.name == "sys" || e.name == "files")));
    if (HasName(*path.back(), e.name) || reserved) continue;
    path.back()->push_back(std::move(e));
  }
  return f;
}

// The scratch folder, on tmpfs where there is one: each input writes a folder of host files and
// an image, and flushes them.
const fs::path& Scratch() {
  // Never destroyed, so that it outlives the removal at exit.
  static const fs::path* dir = [] {
    std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                          "vesper-fuzz-build-XXXXXX";
    VESPER_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] { fs::remove_all(Scratch()); });
    return new fs::path(pattern);
  }();
  return *dir;
}

void Put(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  VESPER_FUZZ_CHECK(fd >= 0);
  VESPER_FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void MakeFolder(const fs::path& path) { VESPER_FUZZ_CHECK(::mkdir(path.c_str(), 0755) == 0); }

std::string Slurp(const fs::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteTree(const fs::path& folder, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.folder) {
      MakeFolder(folder / e.name);
      WriteTree(folder / e.name, e.children);
    } else {
      Put(folder / e.name, e.data);
    }
  }
}

// The folder's table as a build would have written it, with the input's old extents, entries
// left out or of the other kind.
void TableRecords(const Folder& f, const std::vector<Entry>& entries, std::uint32_t parent,
                  std::vector<TocRecord>& records) {
  for (const Entry& e : entries) {
    if (e.inTable == InTable::No) continue;
    const auto name = EncodeDiscText(e.name, f.page);
    if (!name) continue;
    const auto index = static_cast<std::uint32_t>(records.size());
    const bool folder = e.folder != (e.inTable == InTable::Flipped);
    if (folder) {
      records.push_back({*name, true, parent, 0});
      if (e.folder) TableRecords(f, e.children, index, records);
      records[index].word3 = static_cast<std::uint32_t>(records.size());
    } else {
      records.push_back({*name, false, e.oldOffset, e.oldLength});
    }
  }
}

std::string TableBytes(const Folder& f) {
  std::vector<TocRecord> records{{"", true, 0, 0}};
  TableRecords(f, f.root, 0, records);
  records[0].word3 = static_cast<std::uint32_t>(records.size());
  std::string bytes = EncodeToc(records)->bytes;
  if (f.table == 3) bytes.resize(f.tableCut % (bytes.size() + 1));
  return bytes;
}

struct Paths {
  fs::path source;  // what the build is given
  fs::path tree;    // the disc's root folder
  fs::path out;
};

// Writes the folder in the layout its kind says.
Paths WriteFolder(const Folder& f) {
  const fs::path src = Scratch() / "src";
  MakeFolder(src);
  MakeFolder(Scratch() / "out");
  Paths p{src, src, Scratch() / "out" / "built.gcm"};
  fs::path system;
  std::string header = f.header, bi2;
  std::array<const char*, 4> names = {"ISO.hdr", "AppLoader.ldr", "Start.dol", "Game.toc"};
  switch (f.kind) {
    case SourceKind::RootInTarget:
    case SourceKind::RootWithSlash:
      p.tree = src / commands::kRootFolderName;
      MakeFolder(p.tree);
      if (f.kind == SourceKind::RootWithSlash) p.source = src.string() + "/";
      system = p.tree / commands::kSystemDataFolderName;
      break;
    case SourceKind::RootItself:
      system = src / commands::kSystemDataFolderName;
      break;
    case SourceKind::SysAndFiles:
      p.tree = src / "files";
      MakeFolder(p.tree);
      system = src / "sys";
      names = {"boot.bin", "apploader.img", "main.dol", "fst.bin"};
      bi2 = header.substr(std::min<std::size_t>(header.size(), 0x440));
      header.resize(std::min<std::size_t>(header.size(), 0x440));
      break;
  }
  const bool hasSystem = !f.NoSystemFolder() || f.kind == SourceKind::SysAndFiles;
  if (hasSystem) MakeFolder(system);
  if (!f.headerMissing) {
    Put(system / names[0], header);
    if (!bi2.empty()) Put(system / "bi2.bin", bi2);
  }
  if (!f.apploaderMissing) Put(system / names[1], f.apploader);
  if (!f.dolMissing) Put(system / names[2], f.dol);
  if (f.table != 0 && hasSystem) Put(system / names[3], TableBytes(f));
  WriteTree(p.tree, f.root);
  if (f.outExists) Put(p.out, "an older image");
  return p;
}

// Every name has its bytes in the disc's code page, and no two of one folder are the same bytes
// with the ASCII letters folded (the console's lookup would find only one of them).
bool AllNamesFit(const Folder& f, const std::vector<Entry>& entries) {
  std::set<std::string> folded;
  for (const Entry& e : entries) {
    auto bytes = EncodeDiscText(e.name, f.page);
    if (!bytes) return false;
    for (char& c : *bytes) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (!folded.insert(*bytes).second || !AllNamesFit(f, e.children)) return false;
  }
  return true;
}

// Whether the build has every reason to succeed.
bool BuildMaySucceed(const Folder& f) {
  const bool detected = f.kind == SourceKind::SysAndFiles || !f.NoSystemFolder();
  return detected && !f.headerMissing && f.header.size() == static_cast<std::size_t>(layout::kSystemHeaderSize) &&
         !f.apploaderMissing && f.apploader.size() <= static_cast<std::size_t>(layout::kApploaderSize) &&
         !f.dolMissing && commands::IsValidAlign(f.options.align) && (!f.outExists || f.options.force) &&
         AllNamesFit(f, f.root);
}

using Listing = std::map<std::string, std::pair<bool, std::string>>;

// What the image's table lists once built: raw paths, folder or not, a file's bytes.
void Expected(const Folder& f, const std::vector<Entry>& entries, const std::string& prefix, Listing& out) {
  for (const Entry& e : entries) {
    const std::string path = prefix + *EncodeDiscText(e.name, f.page);
    out[path] = {e.folder, e.folder ? std::string() : e.data};
    if (e.folder) Expected(f, e.children, path + "/", out);
  }
}

// The image read with nothing of the program's: the header through the file, the table by its
// bytes.
class ImageBytes {
 public:
  explicit ImageBytes(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    VESPER_FUZZ_CHECK(fd_ >= 0);
    struct stat st {};
    VESPER_FUZZ_CHECK(::fstat(fd_, &st) == 0);
    size_ = st.st_size;
  }
  ~ImageBytes() { ::close(fd_); }
  ImageBytes(const ImageBytes&) = delete;
  ImageBytes& operator=(const ImageBytes&) = delete;

  std::int64_t Size() const { return size_; }
  std::string Read(std::uint64_t at, std::uint64_t length) const {
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)), '\0');
    const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }
  std::uint32_t Be32(std::uint64_t at) const {
    const std::string b = Read(at, 4);
    VESPER_FUZZ_CHECK(b.size() == 4);
    return ReadBe32(reinterpret_cast<const unsigned char*>(b.data()));
  }
  std::map<std::string, testing::ListedEntry> Table() const {
    return testing::ListTableThrough([this](std::uint64_t at, std::uint64_t length) { return Read(at, length); });
  }

 private:
  int fd_;
  std::int64_t size_ = 0;
};

// The header as given but for the DOL offset, TOC offset, TOC size and maximum size; the
// apploader; the DOL where the header says.
void SystemFilesIntact(const ImageBytes& image, const Folder& f) {
  const std::string header = image.Read(0, layout::kSystemHeaderSize);
  VESPER_FUZZ_CHECK(header.substr(0, layout::kDolOffsetField) == f.header.substr(0, layout::kDolOffsetField));
  VESPER_FUZZ_CHECK(header.substr(layout::kTocMaxSizeField + 4) == f.header.substr(layout::kTocMaxSizeField + 4));
  VESPER_FUZZ_CHECK(image.Read(layout::kApploaderOffset, f.apploader.size()) == f.apploader);
  VESPER_FUZZ_CHECK(image.Read(image.Be32(layout::kDolOffsetField), f.dol.size()) == f.dol);
}

// No check errors; a short opening.bnr is the folder's own doing when it has one.
void Sound(const fs::path& image, bool bannerOfTheFolder) {
  GCISO iso;
  VESPER_FUZZ_CHECK(iso.Open(image.string(), OpenMode::ReadOnly));
  for (const ImageProblem& p : CheckImage(iso)) {
    if (!p.IsError()) continue;
    if (p.kind == ProblemKind::Banner && bannerOfTheFolder) continue;
    std::fprintf(stderr, "check: %s: %s\n", p.where.c_str(), p.message.c_str());
    VESPER_FUZZ_CHECK(!p.IsError());
  }
}

// Whether an entry is named opening.bnr, in any case: the check judges the first as the banner.
bool HasBanner(const Listing& listing) {
  return std::any_of(listing.begin(), listing.end(), [](const auto& e) {
    const std::string_view path = e.first;
    return SameNameIgnoringCase(path.substr(path.rfind('/') + 1), kBannerFileName);
  });
}

bool EndsWith(std::string_view line, std::string_view tail) {
  return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
}

// Builds, and checks the image against the folder. The listing of the image when it was built.
std::optional<Listing> Build(const Folder& f, const Paths& p) {
  fuzz::AutoPort port;
  const bool maySucceed = BuildMaySucceed(f);
  const commands::BuildResult result = commands::BuildFromFolder(port, p.source, p.out, f.options);
  if (!result.ok) {
    if (maySucceed) {
      for (const std::string& line : port.lines) std::fprintf(stderr, "build: %s\n", line.c_str());
    }
    VESPER_FUZZ_CHECK(!maySucceed);
    VESPER_FUZZ_CHECK(!port.lines.empty() && port.lines.back().rfind("错误: ", 0) == 0);
    if (f.outExists) {
      VESPER_FUZZ_CHECK(NamesIn(p.out.parent_path()) == std::vector<std::string>{"built.gcm"});
      VESPER_FUZZ_CHECK(Slurp(p.out) == "an older image");
    } else {
      VESPER_FUZZ_CHECK(NamesIn(p.out.parent_path()).empty());
    }
    return std::nullopt;
  }
  VESPER_FUZZ_CHECK(maySucceed);
  VESPER_FUZZ_CHECK(EndsWith(port.lines.back(), p.out.string()));
  VESPER_FUZZ_CHECK(NamesIn(p.out.parent_path()) == std::vector<std::string>{"built.gcm"});
  Listing expected;
  Expected(f, f.root, "", expected);
  Sound(p.out, HasBanner(expected));

  const ImageBytes image(p.out);
  VESPER_FUZZ_CHECK(image.Size() == result.imageSize);
  VESPER_FUZZ_CHECK(image.Size() % (32 * 1024) == 0);
  if (f.options.pad) VESPER_FUZZ_CHECK(image.Size() >= kStandardImageSize);
  SystemFilesIntact(image, f);

  const auto table = image.Table();
  const Listing got = testing::Contents(table);
  VESPER_FUZZ_CHECK(got == expected);
  VESPER_FUZZ_CHECK(result.kept + result.moved + result.added ==
                    static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const auto& e) { return !e.second.first; })));
  if (f.options.freshLayout || f.table == 0) {
    for (const auto& [path, e] : table) {
      if (!e.folder && e.length > 0) VESPER_FUZZ_CHECK(e.offset % f.options.align == 0);
    }
  }
  return got;
}

// Adds a host file or folder into the folder of the target entry, deletes the target, or
// replaces the target file with a larger one that moves (the input's choice), then checks the
// image against the listing before.
void Change(const Folder& f, const Paths& p, const Listing& before, Input& in) {
  const std::uint8_t how = in.Byte();
  const std::uint8_t target = in.Byte();
  commands::Session session;
  session.Iso = std::make_unique<GCISO>();
  VESPER_FUZZ_CHECK(session.Iso->Open(p.out.string(), OpenMode::ReadWrite));
  session.IsoOpen = true;
  const Toc toc = Toc::Read(*session.Iso);
  const std::int64_t sizeBefore = ImageBytes(p.out).Size();
  fuzz::AutoPort port;
  commands::StructureOptions options;
  options.grow = how & 4;
  options.relocate = true;
  const bool room = options.grow || f.options.pad;

  enum { Add, Delete, Replace } kind = (how & 3) == 1 ? Delete : (how & 3) == 2 ? Replace : Add;
  std::size_t index = toc.Count() > 1 ? 1 + target % (toc.Count() - 1) : 0;
  if (kind == Replace) {
    while (index != 0 && toc.Entry(index).IsFolder()) index = (index + 1) % toc.Count();
    if (index == 0) kind = Add;
  }
  if (kind == Delete && index == 0) kind = Add;

  Listing expected = before;
  bool mustChange = true;
  commands::StructureResult result;
  const fs::path host = Scratch() / "host";
  MakeFolder(host);
  const std::string data = Generated(how, in.Word() % (kMaxFileSize + 1));
  const std::string path = index == 0 ? std::string() : toc.PathOf(index);
  switch (kind) {
    case Add: {
      const std::size_t folder = index == 0 || toc.Entry(index).IsFolder() ? index : toc.ParentOf(index);
      const std::string within = folder == 0 ? std::string() : toc.PathOf(folder) + "/";
      const std::string name = DecodeName(in, how >> 5);
      const bool asFolder = how & 8;
      if (asFolder) {
        MakeFolder(host / name);
        Put(host / name / "inner.bin", data);
      } else {
        Put(host / name, data);
      }
      result = commands::AddHostPath(port, session, folder, (host / name).string(), options);
      const auto raw = EncodeDiscText(name, f.page);
      const bool taken = raw && std::any_of(before.begin(), before.end(), [&](const auto& e) {
        const std::string_view entry = e.first;
        return entry.rfind(within, 0) == 0 && entry.find('/', within.size()) == std::string_view::npos &&
               SameNameIgnoringCase(entry.substr(within.size()), *raw);
      });
      mustChange = raw && !taken && room;
      if (raw) {
        if (asFolder) {
          expected[within + *raw] = {true, std::string()};
          expected[within + *raw + "/inner.bin"] = {false, data};
        } else {
          expected[within + *raw] = {false, data};
        }
      }
      break;
    }
    case Delete:
      result = commands::Delete1Click(port, session, commands::SelectedNode{"x", index});
      std::erase_if(expected, [&](const auto& e) { return e.first == path || e.first.rfind(path + "/", 0) == 0; });
      mustChange = f.options.pad;  // a delete never grows the image
      break;
    case Replace: {
      const std::string larger = Generated(target, static_cast<std::size_t>(toc.Entry(index).Length()) + 1 + data.size());
      Put(host / "larger.bin", larger);
      port.filePaths = {(host / "larger.bin").string()};
      result = commands::ReplaceFile1Click(port, session, commands::SelectedNode{"x", index}, options);
      expected[path].second = larger;
      mustChange = room;
      break;
    }
  }
  session.Iso.reset();

  const ImageBytes image(p.out);
  const Listing got = testing::Contents(image.Table());
  SystemFilesIntact(image, f);
  if (result.changed) {
    VESPER_FUZZ_CHECK(got == expected);
    if (!options.grow) VESPER_FUZZ_CHECK(image.Size() == sizeBefore);
  } else {
    if (mustChange) {
      for (const std::string& line : port.lines) std::fprintf(stderr, "change: %s\n", line.c_str());
    }
    VESPER_FUZZ_CHECK(!mustChange);
    VESPER_FUZZ_CHECK(got == before);
    VESPER_FUZZ_CHECK(image.Size() == sizeBefore);
  }
  Sound(p.out, HasBanner(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const Folder folder = DecodeFolder(in);
  for (const char* part : {"src", "out", "host"}) fs::remove_all(Scratch() / part);
  const Paths paths = WriteFolder(folder);
  if (const auto built = Build(folder, paths)) Change(folder, paths, *built, in);
  return 0;
}
