#pragma once
// Reads an image's table of contents with nothing of the program's own: the header's TOC
// offset, the 12-byte entries and their names, walked by the folders' next indexes. Tests of
// the commands that change the structure judge the result by this listing.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesper::testing {

struct ListedEntry {
  bool folder = false;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::string contents;  // files: the bytes at offset
  bool operator==(const ListedEntry&) const = default;
};

// Path (raw names joined by '/') to entry, for every entry below the root. The image is read
// through read(offset, length), which gives fewer bytes (or none) past the image's end: the fuzz
// targets read a padded image of 1.4 GB this way, a few bytes at a time.
template <class Read>
std::map<std::string, ListedEntry> ListTableThrough(Read read) {
  auto be = [&](std::uint64_t at) -> std::uint32_t {
    const std::string b = read(at, 4);
    if (b.size() < 4) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
  };
  const std::uint64_t toc = be(0x424);
  const std::uint32_t count = be(toc + 8);
  const std::uint64_t names = toc + 12ull * count;
  auto nameAt = [&](std::uint64_t at) {
    std::string name;
    for (std::string chunk; (chunk = read(at + name.size(), 64)).size() > 0;) {
      const auto nul = chunk.find('\0');
      name += chunk.substr(0, nul);
      if (nul != std::string::npos) break;
    }
    return name;
  };
  std::map<std::string, ListedEntry> out;
  std::vector<std::pair<std::uint32_t, std::string>> folders{{count, ""}};
  for (std::uint32_t i = 1; i < count && read(toc + 12ull * i, 12).size() == 12; ++i) {
    while (folders.size() > 1 && i >= folders.back().first) folders.pop_back();
    const std::uint64_t e = toc + 12ull * i;
    const std::string path = folders.back().second + nameAt(names + (be(e) & 0xFFFFFF));
    ListedEntry entry;
    entry.folder = (be(e) >> 24) == 1;
    if (entry.folder) {
      folders.push_back({be(e + 8), path + "/"});
    } else {
      entry.offset = be(e + 4);
      entry.length = be(e + 8);
      std::string contents = read(entry.offset, entry.length);
      if (contents.size() == entry.length) entry.contents = std::move(contents);
    }
    out[path] = entry;
  }
  return out;
}

// The same of an image held whole in memory.
inline std::map<std::string, ListedEntry> ListTable(const std::string& image) {
  return ListTableThrough([&](std::uint64_t at, std::uint64_t length) {
    return at < image.size() ? image.substr(at, length) : std::string();
  });
}

// The listing with every file's place forgotten: what a reader of the disc sees.
inline std::map<std::string, std::pair<bool, std::string>> Contents(const std::map<std::string, ListedEntry>& listing) {
  std::map<std::string, std::pair<bool, std::string>> out;
  for (const auto& [path, e] : listing) out[path] = {e.folder, e.contents};
  return out;
}

}  // namespace vesper::testing
