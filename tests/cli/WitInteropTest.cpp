// wit (Wiimms ISO Tools) as an independent peer: an image changed by each of our writing
// subcommands still extracts with wit, the changed file reads back as we wrote it, and every
// other file is byte-identical to before. Skipped when wit is not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliSandbox.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"

using namespace vesper;
namespace vt = vesper::testing;
namespace fs = std::filesystem;

namespace {

// wit's extraction of image: the files below its "files" folder, by path.
std::map<std::string, std::string> WitFiles(const fs::path& dir, const std::string& image) {
  const fs::path target = dir / ("wit-" + image);
  const std::string cmd = "cd " + vt::ShellQuote(dir.string()) + " && wit extract -q " + vt::ShellQuote(image) + " " +
                          vt::ShellQuote(target.string()) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "wit extract " << image;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    const std::string rel = fs::relative(e.path(), target).generic_string();
    const auto at = rel.find("files/");
    if (e.is_regular_file() && at != std::string::npos && (at == 0 || rel[at - 1] == '/')) {
      files[rel.substr(at + 6)] = builder::ReadWholeFile(e.path());
    }
  }
  fs::remove_all(target);
  return files;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

TEST(WitInterop, ImagesChangedByEachWritingCommandStillExtractWithTheirOtherFilesUntouched) {
  if (std::system("command -v wit >/dev/null 2>&1") != 0) GTEST_SKIP() << "wit is not installed";
  vt::TempDir dir;
  const auto built = builder::BuildImage(builder::SampleImageSpec(7), dir / "original.gcm");
  const auto before = WitFiles(dir.path(), "original.gcm");
  ASSERT_GT(before.size(), 3u);
  // A file of some size, not the banner, whose name leaves room for a shorter one.
  std::string target;
  for (const auto& [path, bytes] : before) {
    if (path != "opening.bnr" && bytes.size() > 64 && fs::path(path).filename().string().size() >= 6) target = path;
  }
  ASSERT_FALSE(target.empty());
  const std::string renamed = (fs::path(target).parent_path() / "r.bin").generic_string();
  WriteFile(dir / "host.bin", "new contents");
  WriteFile(dir / "host.dol", builder::SampleImageSpec(7).dol.substr(0, 4000));
  const std::string larger(before.at(target).size() + 70000, 'L');
  WriteFile(dir / "larger.bin", larger);

  struct Case {
    std::vector<std::string> args;
    std::string changed;   // the file whose contents change ("" for none)
    std::string expected;  // its contents afterwards
    std::string gone;      // a path that no longer exists ("" for none)
  };
  const Case cases[] = {
      {{"replace", "image.gcm", target, "host.bin", "--update-length"}, target, "new contents", ""},
      {{"rename", "image.gcm", target, "r.bin"}, renamed, before.at(target), target},
      {{"wipe", "image.gcm", "--yes"}, "", "", ""},
      {{"banner-set", "image.gcm", "--lang", "2", "--short-name", "Neu", "--yes"}, "opening.bnr", "", ""},
      {{"replace-dol", "image.gcm", "host.dol"}, "", "", ""},
      {{"replace", "image.gcm", target, "larger.bin", "--relocate", "--grow"}, target, larger, ""},
      {{"add", "image.gcm", "/", "host.bin", "--grow"}, "host.bin", "new contents", ""},
      {{"delete", "image.gcm", target, "--yes"}, "", "", target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::copy_file(built.path, dir / "image.gcm", fs::copy_options::overwrite_existing);
    const auto r = vt::RunIn(dir.path(), c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto after = WitFiles(dir.path(), "image.gcm");
    for (const auto& [path, bytes] : before) {
      if (path == c.changed || path == c.gone) continue;
      ASSERT_TRUE(after.count(path)) << path;
      EXPECT_TRUE(after.at(path) == bytes) << path;
    }
    if (!c.gone.empty()) {
      EXPECT_FALSE(after.count(c.gone));
    }
    if (!c.changed.empty()) {
      ASSERT_TRUE(after.count(c.changed)) << c.changed;
      if (!c.expected.empty()) {
        EXPECT_EQ(after.at(c.changed), c.expected);
      } else {
        EXPECT_EQ(after.at(c.changed).size(), before.at(c.changed).size());
      }
    }
  }
}
