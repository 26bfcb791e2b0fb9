#include "cli/HashCommands.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "cli/ImageAccess.h"
#include "cli/ReadCommands.h"
#include "hash/Dat.h"

namespace vesper::cli {

namespace {

using nlohmann::ordered_json;

ordered_json HitJson(const std::optional<hash::DatHit>& hit) {
  if (!hit) return nullptr;
  return {{"dat", hit->dat}, {"game", hit->game}, {"rom", hit->rom}};
}

void PrintJson(const ordered_json& j) {
  std::cout << j.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// One entry of an image's tree for diff: its data's place and checksums (files only).
struct TreeItem {
  bool folder = false;
  std::int32_t offset = 0;
  std::int32_t length = 0;
  std::optional<hash::StretchDigests> digests;
};

struct Tree {
  std::vector<std::string> paths;  // in entry order
  std::unordered_map<std::string, TreeItem> items;
};

Tree ReadTree(GCISO& iso) {
  const Toc toc = Toc::Read(iso);
  for (const auto& problem : toc.Problems()) std::cerr << "vesper-cli: " << iso.FileName() << ": damaged table: " << problem << '\n';
  const CodePage page = iso.GetCodePage();
  Tree tree;
  std::string prefix;
  std::vector<std::size_t> prefixLengths;
  toc.Walk([&](const WalkStep& step) {
    if (step.event == WalkEvent::LeaveFolder) {
      prefix.resize(prefixLengths.back());
      prefixLengths.pop_back();
      return WalkAction::Continue;
    }
    const bool folder = step.event == WalkEvent::EnterFolder;
    const std::string path = prefix + DecodeDiscText(toc.Name(step.index), page);
    TreeItem item{folder, step.entry.Offset(), step.entry.Length(), std::nullopt};
    if (!folder) item.digests = HashFileEntry(iso, step.entry);
    if (tree.items.emplace(path, item).second) tree.paths.push_back(path);  // the first of a name counts
    if (folder) {
      prefixLengths.push_back(prefix.size());
      prefix = path + '/';
    }
    return WalkAction::Continue;
  });
  return tree;
}

bool SameContent(const TreeItem& a, const TreeItem& b) {
  if (a.folder || b.folder) return a.folder == b.folder;
  return a.length == b.length && a.digests && b.digests && a.digests->crc32 == b.digests->crc32 &&
         a.digests->sha1 == b.digests->sha1;
}

}  // namespace

std::optional<hash::StretchDigests> HashFileEntry(GCISO& iso, const TocEntry& entry) {
  // A damaged table may give every entry 2 GiB past the end: there is no data to hash there.
  struct stat st {};
  if (entry.Offset() < 0 || entry.Length() < 0 || ::fstat(fileno(iso.GetFile()), &st) != 0 ||
      std::int64_t{entry.Offset()} + entry.Length() > st.st_size) {
    return std::nullopt;
  }
  return hash::HashStretch(fileno(iso.GetFile()), static_cast<std::uint64_t>(entry.Offset()),
                           static_cast<std::uint64_t>(entry.Length()));
}

int RunHash(const std::string& image, bool json, const std::vector<std::string>& datFiles) {
  std::vector<hash::Dat> dats;
  for (const std::string& path : datFiles) {
    hash::DatLoad load = hash::LoadDat(path);
    if (!load.dat) {
      std::cerr << "vesper-cli: " << load.error.Text() << '\n';
      return 1;
    }
    dats.push_back(std::move(*load.dat));
  }

  CliPort port;
  auto iso = OpenImage(image, OpenMode::ReadOnly, port);
  if (!iso) return 1;
  port.progressInBytes = true;
  const hash::HashOutcome outcome = hash::HashWholeFile(fileno(iso->GetFile()), [&](std::uint64_t done, std::uint64_t total) {
    port.Progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
    return true;
  });
  port.FinishProgress();
  if (outcome.status != hash::HashStatus::Done) {
    std::cerr << "vesper-cli: cannot read " << image << ": "
              << (outcome.error ? std::strerror(outcome.error) : "the file ended early") << '\n';
    return 1;
  }

  const hash::Digests& d = outcome.digests;
  const hash::DatVerdict verdict = dats.empty() ? hash::DatVerdict{} : hash::MatchDats(dats, d);
  if (json) {
    ordered_json j = {{"size", d.size},
                      {"crc32", hash::Crc32Hex(d.crc32)},
                      {"md5", hash::Hex(d.md5)},
                      {"sha1", hash::Hex(d.sha1)},
                      {"match", HitJson(verdict.match)}};
    if (!dats.empty()) j["partial"] = HitJson(verdict.partial);
    PrintJson(j);
  } else {
    std::cout << "size:  " << d.size << "\ncrc32: " << hash::Crc32Hex(d.crc32) << "\nmd5:   " << hash::Hex(d.md5)
              << "\nsha1:  " << hash::Hex(d.sha1) << '\n';
    if (verdict.match) {
      std::cout << "match: " << verdict.match->game << '\n';
    } else if (verdict.partial) {
      std::cout << "partial match: " << verdict.partial->game << '\n';
    } else if (!dats.empty()) {
      std::cout << "no match\n";
    }
  }
  return dats.empty() || verdict.match ? 0 : 1;
}

int RunDiff(const std::string& imageA, const std::string& imageB, bool json) {
  CliPort port;
  auto a = OpenImage(imageA, OpenMode::ReadOnly, port);
  if (!a) return 1;
  auto b = OpenImage(imageB, OpenMode::ReadOnly, port);
  if (!b) return 1;

  const Tree treeA = ReadTree(*a), treeB = ReadTree(*b);
  ordered_json added = ordered_json::array(), removed = ordered_json::array(), changed = ordered_json::array(),
               moved = ordered_json::array(), header = ordered_json::array();
  for (const std::string& path : treeA.paths) {
    const auto there = treeB.items.find(path);
    const TreeItem& mine = treeA.items.at(path);
    if (there == treeB.items.end()) {
      removed.push_back(path);
    } else if (!SameContent(mine, there->second)) {
      changed.push_back(path);
    } else if (!mine.folder && mine.offset != there->second.offset) {
      moved.push_back(path);
    }
  }
  for (const std::string& path : treeB.paths) {
    if (!treeA.items.contains(path)) added.push_back(path);
  }
  const ordered_json infoA = InfoFields(*a), infoB = InfoFields(*b);
  for (const auto& [key, value] : infoA.items()) {
    if (infoB[key] != value) header.push_back(key);
  }

  const ordered_json result = {
      {"added", added}, {"removed", removed}, {"changed", changed}, {"moved", moved}, {"header", header}};
  bool same = true;
  for (const auto& [key, list] : result.items()) same = same && list.empty();
  if (json) {
    PrintJson(result);
  } else {
    for (const auto& [key, list] : result.items()) {
      for (const auto& path : list) std::printf("%-8s %s\n", key.c_str(), path.get<std::string>().c_str());
    }
    if (same) std::cout << "no differences\n";
  }
  return same ? 0 : 1;
}

}  // namespace vesper::cli
