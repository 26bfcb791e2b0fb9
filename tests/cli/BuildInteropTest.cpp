// vesper-cli build against independent peers: wit lists and extracts the built image with the
// same files as the folder it was built from, and dolphin-tool's verify finds no problem in a
// padded image or in the sample. Each is skipped when its tool is not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "CliSandbox.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Every file below root, by path; &&SystemData and wit's own files left out.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_regular_file() && rel.rfind("&&SystemData", 0) != 0) files[rel] = builder::ReadWholeFile(e.path());
  }
  return files;
}

// An edited extraction of the sample image: one file grown, one added in a new folder.
struct Source {
  vt::TempDir dir;
  fs::path root = dir / "T" / "root";
  Source() {
    builder::BuildImage(builder::SampleImageSpec(11), dir / "original.gcm");
    EXPECT_EQ(vt::RunCli({"extract-all", (dir / "original.gcm").string(), (dir / "T").string(), "--system-data"}).exitCode, 0);
    WriteFile(root / "README.txt", std::string(100000, 'R'));
    fs::create_directories(root / "new");
    WriteFile(root / "new" / "added.bin", std::string(3000, 'A'));
  }
};

std::string Tool(const std::string& name, const std::string& elsewhere) {
  if (std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0) return name;
  return fs::exists(elsewhere) ? elsewhere : "";
}

}  // namespace

TEST(BuildInterop, WitListsAndExtractsTheSameFilesFromBothLayouts) {
  if (Tool("wit", "").empty()) GTEST_SKIP() << "wit is not installed";
  Source s;
  for (const char* layout : {"kept", "fresh"}) {
    SCOPED_TRACE(layout);
    const fs::path out = s.dir / (std::string(layout) + ".gcm");
    std::vector<std::string> args{"build", (s.dir / "T").string(), out.string(), "--no-pad"};
    if (std::string(layout) == "fresh") args.push_back("--fresh-layout");
    const auto built = vt::RunCli(args);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const std::string cmd = "wit extract -q " + vt::ShellQuote(out.string()) + " " +
                            vt::ShellQuote((s.dir / ("wit-" + std::string(layout))).string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::path files;
    for (const auto& e : fs::recursive_directory_iterator(s.dir / ("wit-" + std::string(layout)))) {
      if (e.is_directory() && e.path().filename() == "files") files = e.path();
    }
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(FilesBelow(files), FilesBelow(s.root));
  }
  // OUT exists: refused with exit code 1, the file untouched.
  const auto again = vt::RunCli({"build", (s.dir / "T").string(), (s.dir / "kept.gcm").string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
}

// A padded image built from the sample's extraction has no problem; the sample itself (small,
// so "an unusual size") none but its size: the region code in bi2 matches the game code's
// region letter.
TEST(BuildInterop, DolphinToolVerifiesTheSampleAndAPaddedImageWithoutProblems) {
  const std::string dolphin = Tool("dolphin-tool", "/usr/games/dolphin-tool");
  if (dolphin.empty()) GTEST_SKIP() << "dolphin-tool is not installed";
  Source s;
  const fs::path sample = s.dir / "sample.gcm";
  ASSERT_EQ(vt::RunCli({"make-sample", sample.string()}).exitCode, 0);
  const fs::path out = s.dir / "padded.gcm";
  const auto built = vt::RunCli({"build", (s.dir / "T").string(), out.string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const auto verify = [&](const fs::path& image) {
    const fs::path report = s.dir / "verify.txt";
    const std::string cmd = vt::ShellQuote(dolphin) + " verify -u " + vt::ShellQuote((s.dir / "user").string()) +
                            " -i " + vt::ShellQuote(image.string()) + " >" + vt::ShellQuote(report.string()) + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return builder::ReadWholeFile(report);
  };
  const std::string padded = verify(out);
  EXPECT_NE(padded.find("Problems Found: No"), std::string::npos) << padded;
  const std::string small = verify(sample);
  std::size_t problems = 0;
  for (std::size_t at = small.find("Summary: "); at != std::string::npos; at = small.find("Summary: ", at + 1)) {
    ++problems;
    EXPECT_EQ(small.compare(at, 44, "Summary: This disc image has an unusual size"), 0) << small;
  }
  EXPECT_LE(problems, 1u) << small;
}
