// Every vesper-cli subcommand on every hostile image: it must end by itself with exit code 0 or
// 1 (never a signal, a hang or a sanitizer report), leave the image's length alone, leave a
// reading command's image unchanged, and write nothing outside its target folder.
//
// Subcommands that this build of vesper-cli does not have are left out of the table.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "CliSandbox.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/Layout.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;
using builder::Node;

namespace {

constexpr const char* kImage = "image.gcm";
constexpr const char* kOut = "out";  // every output goes in here

struct Hostile {
  std::string name;
  std::function<builder::ImageSpec()> spec;
  std::function<void(const builder::BuiltImage&)> damage;
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// Entries: 0 root, 1 opening.bnr, 2 a.bin, 3 sub, 4 sub/b.txt, 5 sub/c.bin, then extra.
builder::ImageSpec Base(std::vector<Node> extra = {}) {
  builder::ImageSpec spec;
  spec.dol = std::string(700, 'D');
  spec.banner = builder::BannerSpec{};
  spec.banner->records.resize(6);
  spec.banner->records[0] = {"Short", "Long", "Maker", "Comment"};
  spec.root = {Node::File("a.bin", std::string(5000, 'a')),
               Node::Folder("sub", {Node::File("b.txt", "bee"), Node::Sized("c.bin", 9000, 3)})};
  for (auto& n : extra) spec.root.push_back(std::move(n));
  spec.gapBetweenFiles = 100;
  spec.tailGap = 300;
  spec.fillGaps = true;
  return spec;
}

void Word(const builder::BuiltImage& b, std::size_t entry, int word, std::uint32_t value) {
  builder::PatchBe32(b.path, b.tocOffset + 12 * entry + 4 * word, value);
}

std::vector<Hostile> HostileTable() {
  const auto base = [] { return Base(); };
  const auto header = [](std::int64_t field, std::uint32_t v) {
    return [=](const builder::BuiltImage& b) { builder::PatchBe32(b.path, static_cast<std::uint64_t>(field), v); };
  };
  const auto none = [](const builder::BuiltImage&) {};
  return {
      {"count 0xFFFFFFFF", base, [](auto& b) { Word(b, 0, 2, 0xFFFFFFFF); }},
      {"next index backwards", base, [](auto& b) { Word(b, 3, 2, 1); }},
      {"next index at itself", base, [](auto& b) { Word(b, 3, 2, 3); }},
      {"next index past the root", base, [](auto& b) { Word(b, 3, 2, 0x7FFFFFFF); }},
      {"name offsets past the string table", base,
       [](auto& b) {
         for (std::size_t i = 1; i < b.entries.size(); ++i) Word(b, i, 0, 0x00FFFF00 + static_cast<std::uint32_t>(i));
       }},
      {"length of 2 GiB", base, [](auto& b) { Word(b, 2, 2, 0x80000000); }},
      {"length of 4 GiB - 1", base, [](auto& b) { Word(b, 4, 2, 0xFFFFFFFF); }},
      {"offset of 2 GiB", base, [](auto& b) { Word(b, 2, 1, 0x80000010); }},
      {"offset near 2 GiB, length past it", base,
       [](auto& b) {
         Word(b, 2, 1, 0x7FFFFFF0);
         Word(b, 2, 2, 0x100);
       }},
      {"DOL offset of 2 GiB", base, header(layout::kDolOffsetField, 0x80000000)},
      {"TOC offset of 2 GiB", base, header(layout::kTocOffsetField, 0xFFFFFFF0)},
      {"TOC size of 2 GiB", base, header(layout::kTocSizeField, 0x80000000)},
      {"TOC before the DOL", base,
       [](auto& b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.tocOffset + 0x100); }},
      {"names that escape",
       [] {
         return Base({Node::File("..", "dots"), Node::File("a/../../b", "escape"), Node::File("C:x", "drive"),
                      Node::Folder("..", {Node::File("up.txt", "up")}),
                      Node::Folder("x/../..", {Node::File("deep.txt", "deep")}), Node::File(".", "dot"),
                      Node::File("", "empty"), Node::File("back\\slash", "bs")});
       },
       none},
      {"a 3000-byte name", [] { return Base({Node::File(std::string(3000, 'n'), "long")}); }, none},
      {"banner of 100 bytes claiming BNR2", base, [](auto& b) { Word(b, 1, 2, 100); }},
      {"banner past the image end", base, [](auto& b) { Word(b, 1, 1, static_cast<std::uint32_t>(b.imageSize - 50)); }},
      {"image cut inside the files", base,
       [](auto& b) { fs::resize_file(b.path, b.entries[5].offset + 100); }},
      {"image cut inside the TOC", base, [](auto& b) { fs::resize_file(b.path, b.tocOffset + 30); }},
      {"image cut inside the header", base, [](auto& b) { fs::resize_file(b.path, 0x300); }},
  };
}

struct Command {
  std::vector<std::string> args;  // "{img}" stands for the image
  bool writes = false;            // may change the image (never its length)
};

std::vector<Command> Commands() {
  return {
      {{"info", "{img}"}},
      {{"ls", "{img}", "--json"}},
      {{"check", "{img}", "--json"}},
      {{"extract", "{img}", "sub/c.bin", "-o", "out/c.bin"}},
      {{"extract-dol", "{img}", "-o", "out/x.dol"}},
      {{"extract-toc", "{img}", "-o", "out/x.toc"}},
      {{"extract-apploader", "{img}", "-o", "out/x.ldr"}},
      {{"extract-all", "{img}", "out", "--system-data"}},
      {{"banner", "{img}", "--lang", "5"}},
      {{"banner-export", "{img}", "--bnr", "out/b.bnr"}},
      {{"banner-export", "{img}", "--bmp", "out/b.bmp"}},
      {{"banner-export", "{img}", "--png", "out/b.png"}},
      {{"banner-set", "{img}", "--lang", "0", "--short-name", "New", "--yes"}, true},
      {{"replace", "{img}", "sub/c.bin", "host.bin", "--update-length"}, true},
      {{"replace-dol", "{img}", "host.dol"}, true},
      {{"replace-apploader", "{img}", "host.ldr"}, true},
      {{"rename", "{img}", "sub", "s"}, true},
      {{"wipe", "{img}", "--yes"}, true},
  };
}

// The host files the writing commands read.
void PutInputs(const fs::path& dir) {
  std::FILE* f = std::fopen((dir / "host.bin").c_str(), "wb");
  std::fputs("replacement", f);
  std::fclose(f);
  f = std::fopen((dir / "host.dol").c_str(), "wb");
  std::fputs("a new program", f);
  std::fclose(f);
  fs::copy_file(dir / "host.bin", dir / "host.ldr");
  fs::resize_file(dir / "host.ldr", layout::kApploaderSize);
}

}  // namespace

class HostileImages : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileImages, EverySubcommandEndsCleanlyAndStaysInsideItsFolder) {
  vt::TempDir root;
  std::vector<Command> commands;
  for (const Command& c : Commands()) {
    if (vt::HasSubcommand(c.args[0])) commands.push_back(c);
  }
  ASSERT_FALSE(commands.empty());
  std::size_t runs = 0;
  {
    const Hostile& h = GetParam();
    const fs::path master = root / "master.gcm";
    const auto built = builder::BuildImage(h.spec(), master);
    h.damage(built);
    const std::string original = builder::ReadWholeFile(master);
    for (const Command& c : commands) {
      std::string shown;
      for (const auto& a : c.args) shown += a + " ";
      SCOPED_TRACE(h.name + ": " + shown);
      const fs::path dir = root / ("run" + std::to_string(runs++));
      fs::create_directories(dir / kOut);
      fs::copy_file(master, dir / kImage);
      PutInputs(dir);
      const std::set<std::string> before = vt::Listing(dir);

      std::vector<std::string> args;
      for (const auto& a : c.args) args.push_back(a == "{img}" ? kImage : a);
      const vt::SandboxRun r = vt::RunIn(dir, args);

      EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      const std::string after = builder::ReadWholeFile(dir / kImage);
      EXPECT_EQ(after.size(), original.size());
      if (!c.writes) {
        EXPECT_TRUE(after == original) << "a reading command changed the image";
      }
      for (const std::string& p : vt::Listing(dir)) {
        if (before.count(p)) continue;
        const bool inside = c.args[0] == "extract-all" ? p.rfind("out/root", 0) == 0 : p.rfind("out/", 0) == 0;
        EXPECT_TRUE(inside) << "written outside the target folder: " << p;
      }
      fs::remove_all(dir);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileImages, ::testing::ValuesIn(HostileTable()),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
