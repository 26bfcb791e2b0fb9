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

// Path (raw names joined by '/') to entry, for every entry below the root.
inline std::map<std::string, ListedEntry> ListTable(const std::string& image) {
  auto be = [&](std::uint64_t at) -> std::uint32_t {
    if (at + 4 > image.size()) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(image[at + static_cast<std::uint64_t>(i)]);
    return v;
  };
  const std::uint64_t toc = be(0x424);
  const std::uint32_t count = be(toc + 8);
  const std::uint64_t names = toc + 12ull * count;
  std::map<std::string, ListedEntry> out;
  std::vector<std::pair<std::uint32_t, std::string>> folders{{count, ""}};
  for (std::uint32_t i = 1; i < count && toc + 12ull * i + 12 <= image.size(); ++i) {
    while (folders.size() > 1 && i >= folders.back().first) folders.pop_back();
    const std::uint64_t e = toc + 12ull * i;
    const std::uint64_t nameAt = names + (be(e) & 0xFFFFFF);
    const std::string name = nameAt < image.size() ? std::string(image.c_str() + nameAt) : std::string();
    const std::string path = folders.back().second + name;
    ListedEntry entry;
    entry.folder = (be(e) >> 24) == 1;
    if (entry.folder) {
      folders.push_back({be(e + 8), path + "/"});
    } else {
      entry.offset = be(e + 4);
      entry.length = be(e + 8);
      if (std::uint64_t{entry.offset} + entry.length <= image.size()) entry.contents = image.substr(entry.offset, entry.length);
    }
    out[path] = entry;
  }
  return out;
}

// The listing with every file's place forgotten: what a reader of the disc sees.
inline std::map<std::string, std::pair<bool, std::string>> Contents(const std::map<std::string, ListedEntry>& listing) {
  std::map<std::string, std::pair<bool, std::string>> out;
  for (const auto& [path, e] : listing) out[path] = {e.folder, e.contents};
  return out;
}

}  // namespace vesper::testing
