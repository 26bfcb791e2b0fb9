/*
 * Writes a disc image from an ImageSpec and reports where its parts landed. BuildImage fills the
 * system area, lets PlanTree flatten the node tree into entries and a string table, gives the
 * files their offsets, and then sends the image through StreamWriter in ascending order. The
 * description is checked before the output is opened, so a rejected one leaves an existing file as
 * it was. Generated contents and gap filler come from keyed streams whose bytes follow from key
 * and index alone. The patch and read functions at the end work on files by path and share no
 * state with the build.
 */
#include "builder/ImageBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/ByteOrder.h"
#include "core/DiscJunk.h"
#include "core/DiscStructures.h"
#include "core/FileHandle.h"
#include "core/Layout.h"
#include "core/TocTable.h"

namespace vesper::builder {

namespace {

// Offsets and lengths are summed in 64 bits and compared with this limit before they are narrowed
// to the 32-bit fields of the header and table.
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// Salts keep file contents and gap filler apart even when their seeds are equal.
constexpr std::uint64_t kFileSalt = 0x5645535045524631ULL;
constexpr std::uint64_t kGapSalt = 0x5645535045524732ULL;

// The finalizer of SplitMix64. Its steps are all invertible, so different inputs give different
// words, and the first addition keeps an input of zero from staying zero.
std::uint64_t Mix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A stream of filler bytes is keyed by (salt, seed). Byte i is byte (i % 8), low byte first,
// of word i / 8, so writers can produce eight bytes per mix.
std::uint64_t StreamKey(std::uint64_t salt, std::uint32_t seed) {
  return Mix64(salt ^ (std::uint64_t{seed} * 0xD6E8FEB86659FD93ULL));
}

std::uint64_t StreamWord(std::uint64_t key, std::uint64_t word) {
  return Mix64(key + word * 0x9E3779B97F4A7C15ULL);
}

// Byte 10, for example, is in word 1 (10 >> 3) at position 2 (10 & 7), so the word is shifted
// right by 16 bits.
unsigned char StreamByte(std::uint64_t key, std::uint64_t i) {
  return static_cast<unsigned char>(StreamWord(key, i >> 3) >> (8 * (i & 7)));
}

std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  // Alignments of 0 and 1 both mean none, which also keeps the modulo below from dividing by zero.
  // Others need not be powers of two: 1000 aligned to 256 has remainder 232 and becomes 1024.
  if (alignment <= 1) return value;
  const std::uint64_t rem = value % alignment;
  return rem == 0 ? value : value + (alignment - rem);
}

// bi2 (from 0x440) gives the disc's region at its offset 0x18.
constexpr std::int64_t kBi2RegionCode = 0x458;

// The region code that matches a game code's region letter: Japan, America, else Europe.
std::uint32_t RegionCodeFor(const std::string& gameCode) {
  // A code that is not four characters long counts as 'E' and so gives 1.
  const char letter = gameCode.size() == 4 ? gameCode[3] : 'E';
  return letter == 'J' ? 0 : letter == 'E' ? 1 : 2;
}

// Copies text into a field of a fixed size; the rest of the field stays as it is (zero).
void PutField(unsigned char* base, std::size_t fieldLength, const std::string& text, const char* what) {
  // Text of exactly the field's length is accepted and then has no terminating zero. A field that
  // needs one must be passed in a byte shorter, as BuildImage does for the game name.
  if (text.size() > fieldLength) {
    throw std::invalid_argument(std::string(what) + " is longer than its field (" +
                                std::to_string(text.size()) + " > " + std::to_string(fieldLength) +
                                " bytes)");
  }
  std::memcpy(base, text.data(), text.size());
}

// Sequential writer with a large buffer; positions are absolute image offsets.
class StreamWriter {
 public:
  explicit StreamWriter(const std::filesystem::path& out) : path_(out), buffer_(kWriteBuffer) {
    file_.reset(std::fopen(out.string().c_str(), "wb"));
    if (!file_) throw std::runtime_error("cannot create " + out.string());
  }

  // Counts the bytes accepted so far, including those still in the buffer, so it can run ahead of
  // the file on disk.
  std::uint64_t Position() const { return position_; }

  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
      // Room() makes space when the buffer is full, so take is at least 1 and the loop moves on.
      const std::size_t take = std::min(n, Room());
      std::memcpy(buffer_.data() + used_, p, take);
      Advance(take);
      p += take;
      n -= take;
    }
  }
  void Bytes(const std::string& s) { Bytes(s.data(), s.size()); }

  void Zeros(std::uint64_t n) {
    while (n > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, Room()));
      std::memset(buffer_.data() + used_, 0, take);
      Advance(take);
      n -= take;
    }
  }

  // Bytes first..first+n-1 of a word stream (see StreamWord), written eight at a time.
  void Stream(std::uint64_t key, std::uint64_t first, std::uint64_t n) {
    // Goes bytewise up to a word boundary, then by whole words, then bytewise again. With first 5
    // and n 14, bytes 5 to 7 are single, 8 to 15 are word 1, and 16 to 18 are single. If the
    // buffer fills in the middle of a word, the next round resumes there bytewise with the same
    // result.
    std::uint64_t i = first;
    const std::uint64_t end = first + n;
    while (i < end) {
      const std::uint64_t stop = i + std::min<std::uint64_t>(end - i, Room());
      // Taken after the call to Room() above, which may flush and set used_ back to 0.
      unsigned char* p = buffer_.data() + used_;
      const std::size_t took = static_cast<std::size_t>(stop - i);
      while (i < stop && (i & 7) != 0) *p++ = StreamByte(key, i++);
      while (stop - i >= 8) {
        const std::uint64_t w = StreamWord(key, i >> 3);
        for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(w >> (8 * k));
        p += 8;
        i += 8;
      }
      while (i < stop) *p++ = StreamByte(key, i++);
      Advance(took);
    }
  }

  // Must be called once after the last write: no destructor flushes, so the rest of the buffer
  // would be lost without it. The handle is released first so that it is not closed twice, and
  // fclose is checked because a write error may show up only there.
  void Finish() {
    Flush();
    std::FILE* f = file_.release();
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path_.string());
  }

 private:
  std::size_t Room() {
    if (used_ == buffer_.size()) Flush();
    return buffer_.size() - used_;
  }
  void Advance(std::size_t n) {
    used_ += n;
    position_ += n;
  }
  // Leaves position_ alone, since Advance has already counted these bytes.
  void Flush() {
    if (used_ == 0) return;
    if (std::fwrite(buffer_.data(), 1, used_, file_.get()) != used_) {
      throw std::runtime_error("cannot write " + path_.string());
    }
    used_ = 0;
  }

  std::filesystem::path path_;
  UniqueFile file_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;
};

// What goes into a file's room.
struct Contents {
  // Borrowed from the ImageSpec or from Planned::bannerBytes, so both must stay alive and in place
  // until the image is written. When it is set, size and seed are ignored.
  const std::string* data = nullptr;  // or generated:
  std::uint64_t size = 0;
  std::uint32_t seed = 0;

  std::uint64_t Room() const { return data ? data->size() : size; }
};

struct Planned {
  // Runs parallel to contents: index i means the same entry in both, and 0 is the root.
  std::vector<BuiltEntry> entries;
  std::vector<Contents> contents;  // per entry; unused for folders
  std::string stringTable;
  std::string bannerBytes;
};

void AddEntry(Planned& plan, const std::string& name, const std::string& parentPath, bool folder,
              std::uint32_t parent, Contents contents) {
  // The present size of the table is the new name's offset, so it is the start of the name that
  // must fit, not its end.
  if (plan.stringTable.size() > kMaxNameOffset) {
    throw std::invalid_argument("string table too large for 24-bit name offsets");
  }
  BuiltEntry e;
  e.name = name;
  // Children of the root get no leading slash: "a", then "a/b".
  e.path = parentPath.empty() ? name : parentPath + "/" + name;
  e.folder = folder;
  e.parent = parent;
  e.nameOffset = static_cast<std::uint32_t>(plan.stringTable.size());
  plan.stringTable += name;
  plan.stringTable.push_back('\0');
  plan.entries.push_back(std::move(e));
  plan.contents.push_back(contents);
}

// Lays the tree out depth-first (a folder is followed directly by its contents). Iterative,
// so deeply nested trees cannot exhaust the stack.
void PlanTree(const ImageSpec& desc, Planned& plan) {
  // The root has no name and adds nothing to the string table, so the first real entry gets name
  // offset 0.
  BuiltEntry root;
  root.folder = true;
  plan.entries.push_back(root);
  plan.contents.emplace_back();

  // The banner goes in before the tree and so gets index 1, which BuildImage relies on when it
  // overrides the banner's length.
  if (desc.banner) {
    plan.bannerBytes = MakeBannerBytes(*desc.banner);
    AddEntry(plan, std::string(kBannerFileName), "", false, 0, Contents{&plan.bannerBytes, 0, 0});
  }

  struct Frame {
    // Points into the ImageSpec, which is const here, so it stays valid while the stack grows.
    const std::vector<Node>* children;
    std::size_t next;
    std::uint32_t folder;
  };
  std::vector<Frame> stack{{&desc.root, 0, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->size()) {
      // A folder's next is the index just past its last descendant. With root 0, folder 1, its
      // file 2 and a sibling 3, the folder gets 3 and the root 4; an empty folder gets its own
      // index plus 1.
      plan.entries[top.folder].next = static_cast<std::uint32_t>(plan.entries.size());
      stack.pop_back();
      continue;
    }
    // The position moves on before a subfolder is pushed, because push_back may move the stack and
    // leave top dangling. For the same reason parent is copied out.
    const Node& node = (*top.children)[top.next++];
    const std::uint32_t parent = top.folder;
    if (plan.entries.size() >= kMaxU32) throw std::invalid_argument("too many entries");
    const auto index = static_cast<std::uint32_t>(plan.entries.size());
    // Copy the parent's path: push_back below may move the vector.
    const std::string parentPath = plan.entries[parent].path;
    if (node.folder) {
      AddEntry(plan, node.name, parentPath, true, parent, Contents{});
      stack.push_back(Frame{&node.children, 0, index});
    } else {
      AddEntry(plan, node.name, parentPath, false, parent,
               node.data ? Contents{&*node.data, 0, 0} : Contents{nullptr, node.size, node.seed});
    }
  }
}

}  // namespace

Node Node::File(std::string name, std::string data) {
  Node n;
  n.name = std::move(name);
  // Read before data is moved from on the next line.
  n.size = data.size();
  n.data = std::move(data);
  return n;
}

// Holds just size and seed; the bytes are generated while the image is written, so a large file
// takes no memory for its contents.
Node Node::Sized(std::string name, std::uint64_t size, std::uint32_t seed) {
  Node n;
  n.name = std::move(name);
  n.size = size;
  n.seed = seed;
  return n;
}

Node Node::Folder(std::string name, std::vector<Node> children) {
  Node n;
  n.name = std::move(name);
  n.folder = true;
  n.children = std::move(children);
  return n;
}

std::string MakeBannerBytes(const BannerSpec& desc) {
  using namespace banner;
  // Starts as zeros, so short texts are padded and records the description leaves out stay empty.
  std::string out(static_cast<std::size_t>(BannerLayoutSize(desc.version)), '\0');
  auto* base = reinterpret_cast<unsigned char*>(out.data());
  PutField(base + kVersionOffset, kVersionLength, desc.version, "banner version");
  for (int n = 0; n < kIconPixels; ++n) {
    WriteBe16(base + kIconOffset + 2 * n, desc.icon[static_cast<std::size_t>(n)]);
  }
  const int count = BannerRecordCount(desc.version);
  // Without this check the loop below would write past the end of the buffer.
  if (desc.records.size() > static_cast<std::size_t>(count)) {
    throw std::invalid_argument("banner " + desc.version + " holds " + std::to_string(count) +
                                " records, got " + std::to_string(desc.records.size()));
  }
  for (std::size_t r = 0; r < desc.records.size(); ++r) {
    const BannerRecordSpec& rec = desc.records[r];
    unsigned char* at = base + kRecordsOffset + static_cast<std::int32_t>(r) * kRecordSize;
    PutField(at + kShortNameOffset, kShortNameLength, rec.shortName, "banner short name");
    PutField(at + kLongNameOffset, kLongNameLength, rec.longName, "banner long name");
    PutField(at + kMakerOffset, kMakerLength, rec.maker, "banner maker");
    PutField(at + kCommentOffset, kCommentLength, rec.comment, "banner comment");
  }
  return out;
}

// Gives the byte that BuildImage writes at offset i of a generated file with this seed, counted
// from the file's start and not the image's.
unsigned char GeneratedByte(std::uint32_t seed, std::uint64_t i) {
  return StreamByte(StreamKey(kFileSalt, seed), i);
}

std::size_t BuiltImage::IndexOf(const std::string& p) const {
  // The map's answer is used only if the entry at that index still has this path; otherwise the
  // entries are searched in order, so changed entries are still found.
  if (const auto it = byPath.find(p);
      it != byPath.end() && it->second < entries.size() && entries[it->second].path == p) {
    return it->second;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].path == p) return i;
  }
  throw std::out_of_range("no entry with path \"" + p + "\"");
}

BuiltImage BuildImage(const ImageSpec& desc, const std::filesystem::path& out) {
  using namespace layout;
  constexpr std::uint64_t kApploaderEnd = std::uint64_t{kApploaderOffset} + kApploaderSize;

  // System header and apploader area.
  std::string header(kSystemHeaderSize, '\0');
  auto* h = reinterpret_cast<unsigned char*>(header.data());
  PutField(h + kGameCode, 4, desc.gameCode, "game code");
  PutField(h + kMakerCode, 2, desc.makerCode, "maker code");
  WriteBe32(h + kDiscMagicField, kDiscMagic);
  WriteBe32(h + kBi2RegionCode, desc.regionCode.value_or(RegionCodeFor(desc.gameCode)));
  // One byte less than the field, so the name keeps a terminating zero.
  PutField(h + kGameName, kDolOffsetField - kGameName - 1, desc.gameName, "game name");

  std::string apploader(kApploaderSize, '\0');
  // The 1 is the zero byte left between the date and the apploader.
  if (desc.date.size() + 1 + desc.apploader.size() > apploader.size()) {
    throw std::invalid_argument("date and apploader do not fit the apploader area");
  }
  std::memcpy(apploader.data(), desc.date.data(), desc.date.size());
  std::memcpy(apploader.data() + desc.date.size() + 1, desc.apploader.data(), desc.apploader.size());

  // Also protects the padding up to the DOL further down, an unsigned subtraction that would wrap
  // around.
  if (desc.dolOffset < kApploaderEnd) {
    throw std::invalid_argument("DOL offset lies inside the apploader area");
  }
  // A room of 0 means the DOL's size rounded up to 256 bytes: 700 bytes get 768. The TOC starts
  // right after this room, so its offset depends on it.
  const std::uint64_t dolRoom = desc.dolRoom != 0 ? desc.dolRoom : AlignUp(desc.dol.size(), 256);
  if (desc.dol.size() > dolRoom) throw std::invalid_argument("DOL is larger than its room");

  BuiltImage built;
  built.path = out;
  built.dolOffset = desc.dolOffset;
  const std::uint64_t tocOffset = std::uint64_t{desc.dolOffset} + dolRoom;
  if (tocOffset > kMaxU32) throw std::invalid_argument("TOC offset past 4 GiB");
  built.dolRoom = static_cast<std::uint32_t>(dolRoom);
  built.tocOffset = static_cast<std::uint32_t>(tocOffset);

  // Entries, string table, file placement.
  Planned plan;
  PlanTree(desc, plan);
  const std::size_t count = plan.entries.size();
  plan.entries[0].next = static_cast<std::uint32_t>(count);

  const std::uint64_t tocSize = std::uint64_t{count} * kTocEntrySize + plan.stringTable.size();
  if (tocSize > kMaxU32) throw std::invalid_argument("TOC larger than 4 GiB");
  built.tocSize = static_cast<std::uint32_t>(tocSize);
  const std::uint64_t tocEnd = tocOffset + tocSize;

  // cursor is the aligned start for the next file, while dataEnd is where the contents really end.
  // They are kept apart so that alignment after the last file does not lengthen the image.
  std::uint64_t cursor = AlignUp(tocEnd + desc.gapAfterToc, desc.alignment);
  std::uint64_t dataEnd = tocEnd + desc.gapAfterToc;
  const bool hasBanner = desc.banner.has_value();
  for (std::size_t i = 1; i < count; ++i) {
    BuiltEntry& e = plan.entries[i];
    if (e.folder) continue;
    const std::uint64_t room = plan.contents[i].Room();
    if (cursor > kMaxU32 || room > kMaxU32) {
      throw std::invalid_argument("file \"" + e.path + "\" does not fit 32-bit offsets");
    }
    e.offset = static_cast<std::uint32_t>(cursor);
    e.length = static_cast<std::uint32_t>(room);
    // Changes only the length given in the table. Placement and writing go by the real room, so
    // the two may differ on purpose.
    if (hasBanner && i == 1 && desc.banner->lengthInToc) {
      e.length = static_cast<std::uint32_t>(*desc.banner->lengthInToc);
    }
    // An empty file counts too, so the image reaches at least to its offset.
    dataEnd = std::max(dataEnd, cursor + room);
    // With alignment 32 and no gap, 100 bytes at 4096 end at 4196 and the next file starts at
    // 4224. An empty file leaves cursor where it is, so the next file shares its offset.
    if (room > 0) cursor = AlignUp(cursor + room + desc.gapBetweenFiles, desc.alignment);
  }

  std::uint64_t imageSize = dataEnd + desc.tailGap;
  // A fixed size takes the place of the tail gap; 0 means that the size follows from the contents.
  if (desc.imageSize != 0) {
    if (desc.imageSize < dataEnd) {
      throw std::invalid_argument("image size " + std::to_string(desc.imageSize) +
                                  " is smaller than the " + std::to_string(dataEnd) +
                                  " bytes the contents need");
    }
    imageSize = desc.imageSize;
  }
  built.imageSize = imageSize;

  WriteBe32(h + kDolOffsetField, built.dolOffset);
  WriteBe32(h + kTocOffsetField, built.tocOffset);
  WriteBe32(h + kTocSizeField, built.tocSize);
  WriteBe32(h + kTocMaxSizeField, built.tocSize);

  // Entry table and names.
  std::vector<TocRecord> records;
  records.reserve(count);
  for (const BuiltEntry& e : plan.entries) {
    // The two number fields depend on the kind: parent and next for a folder, offset and length
    // for a file.
    records.push_back({e.name, e.folder, e.folder ? e.parent : e.offset, e.folder ? e.next : e.length});
  }
  const std::optional<EncodedToc> table = EncodeToc(records);
  if (!table) throw std::invalid_argument("string table too large for 24-bit name offsets");

  // Everything in image order.
  StreamWriter w(out);
  w.Bytes(header);
  w.Bytes(apploader);
  w.Zeros(desc.dolOffset - w.Position());
  w.Bytes(desc.dol);
  w.Zeros(dolRoom - desc.dol.size());
  w.Bytes(table->bytes);
  const auto gap = [&](std::uint64_t until) {
    // Unsigned, so until must not lie before the current position. This holds because files are
    // written in index order and their offsets never go down.
    const std::uint64_t n = until - w.Position();
    if (desc.junkGaps) {
      std::string junk;
      for (std::uint64_t done = 0; done < n; done += junk.size()) {
        junk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1 << 20)));
        // Position() has moved on by the previous piece, so each piece is filled for its own image
        // offset.
        FillDiscJunk(std::span<const unsigned char, 4>(h + kGameCode, 4), h[kDiscNumberField], w.Position(),
                     std::span(reinterpret_cast<unsigned char*>(junk.data()), junk.size()));
        w.Bytes(junk);
      }
    } else if (desc.fillGaps) {
      // Indexed by image offset, so a filler byte depends on the seed and its place, not on where
      // the gap begins.
      w.Stream(StreamKey(kGapSalt, desc.fillSeed), w.Position(), n);
    } else {
      w.Zeros(n);
    }
  };
  for (std::size_t i = 1; i < count; ++i) {
    const BuiltEntry& e = plan.entries[i];
    const Contents& c = plan.contents[i];
    // Nothing is written for these; the next gap starts from the current position anyway.
    if (e.folder || c.Room() == 0) continue;
    gap(e.offset);
    if (c.data) {
      w.Bytes(*c.data);
    } else {
      // Indexed from 0, so the contents stay the same wherever the file is placed.
      w.Stream(StreamKey(kFileSalt, c.seed), 0, c.size);
    }
  }
  gap(imageSize);
  w.Finish();

  // Moved only now, as the writing loop above still reads the plan.
  built.entries = std::move(plan.entries);
  built.byPath.reserve(built.entries.size());
  for (std::size_t i = 0; i < built.entries.size(); ++i) built.byPath.emplace(built.entries[i].path, i);
  return built;
}

void PatchBytes(const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing contents and fails if the file is
  // missing.
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + image.string());
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the check, so that an error in writing out the buffer is reported as well.
  f.flush();
  if (!f) throw std::runtime_error("cannot patch " + image.string());
}

void PatchBe32(const std::filesystem::path& image, std::uint64_t offset, std::uint32_t value) {
  unsigned char b[4];
  WriteBe32(b, value);
  // The length is given because the value may contain zero bytes, at which a plain C string would
  // end.
  PatchBytes(image, offset, std::string(reinterpret_cast<const char*>(b), 4));
}

std::string ReadBytes(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
  std::ifstream f(file, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + file.string());
  std::string out(static_cast<std::size_t>(length), '\0');
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(out.data(), static_cast<std::streamsize>(length));
  // A short read sets the fail state, so the caller gets the full length or an exception.
  if (!f) {
    throw std::runtime_error("cannot read " + std::to_string(length) + " bytes at " +
                             std::to_string(offset) + " from " + file.string());
  }
  return out;
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  // With an error code, a missing file gives the same runtime_error as the other functions here
  // instead of a filesystem_error.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw std::runtime_error("cannot open " + file.string());
  return ReadBytes(file, 0, size);
}

}  // namespace vesper::builder
