// Every vesper-cli subcommand on every hostile image: it must end by itself with exit code 0 or
// 1 (never a signal, a hang or a sanitizer report), leave the image's length alone, leave a
// reading command's image unchanged, and write nothing outside its target folder. A subcommand
// that vesper-cli no longer has fails here like any other.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CliSandbox.h"
#include "HostileImages.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/Layout.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kImage = "image.gcm";
constexpr const char* kOut = "out";  // every output goes in here

struct Command {
  std::vector<std::string> args;  // "{img}" stands for the image
  bool writes = false;            // may change the image (never its length)
  bool guarded = false;           // changes nothing on an image the check finds damaged
};

std::vector<Command> Commands() {
  return {
      {{"info", "{img}"}},
      {{"ls", "{img}", "--json"}},
      {{"check", "{img}", "--json"}},
      {{"ls", "{img}", "--hash"}},
      {{"hash", "{img}", "--json"}},
      {{"diff", "{img}", "{img}", "--json"}},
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
      {{"add", "{img}", "sub", "host.bin"}, true, true},
      {{"delete", "{img}", "sub/c.bin", "--yes"}, true, true},
      // Guarded only when the host is larger than the entry says; the in-place path is not yet.
      {{"replace", "{img}", "sub/c.bin", "host.ldr", "--relocate"}, true},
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

class HostileImages : public ::testing::TestWithParam<vt::Hostile> {};

TEST_P(HostileImages, EverySubcommandEndsCleanlyAndStaysInsideItsFolder) {
  vt::TempDir root;
  const std::vector<Command> commands = Commands();
  std::size_t runs = 0;
  {
    const vt::Hostile& h = GetParam();
    const fs::path master = root / "master.gcm";
    const auto built = builder::BuildImage(h.desc(), master);
    h.damage(built);
    const std::string original = builder::ReadWholeFile(master);
    // Damaged as the writing commands judge it: an error of the check (notes do not count, and
    // a short banner blocks only the banner save).
    bool damaged = false;
    const auto report = nlohmann::json::parse(vt::RunIn(root.path(), {"check", "master.gcm", "--json"}).out);
    for (const auto& p : report.at("problems")) {
      damaged = damaged || (p.value("severity", "") == "error" && p.value("kind", "") != "banner");
    }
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
      if (c.guarded && damaged) {
        EXPECT_TRUE(after == original) << "a structural change wrote to a damaged image";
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

INSTANTIATE_TEST_SUITE_P(Table, HostileImages, ::testing::ValuesIn(vt::HostileTable()),
                         [](const ::testing::TestParamInfo<vt::Hostile>& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
