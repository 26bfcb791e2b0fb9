/*
 * Runs the check command on small built images, some of them damaged by patching single big-endian
 * words, and compares its text and JSON reports. Errors make the exit code 1, while an image with
 * nothing but notes still exits 0. The offsets to patch come from the builder's own record of the
 * image, so the tests do not parse the table themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "ReadOnlyFile.h"
#include "RunCli.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/Layout.h"

using namespace vesper;
namespace vt = vesper::testing;

TEST(CheckCli, CleanImageExitsZeroAndDamagedOneListsItsProblems) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(builder::SampleImageSpec(), dir / "s.gcm");
  const auto clean = vt::RunCli({"check", built.path.string()});
  EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "No problems found.\n");
  const auto cleanJson = vt::RunCli({"check", built.path.string(), "--json"});
  EXPECT_EQ(cleanJson.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(cleanJson.out), nlohmann::json::parse(R"({"problems":[]})"));

  // 0x80000000 is exactly 2 GiB, the smallest size the check reports as too large.
  builder::PatchBe32(built.path, layout::kTocSizeField, 0x80000000);
  // Entry 0 is the root, itself a folder, so the search starts behind it. at() throws if the
  // sample has no other folder.
  std::size_t folder = 1;
  while (!built.entries.at(folder).folder) ++folder;
  // Entries are 12 bytes long, and a folder's third word is the index just past its contents: for
  // entry 3 it lies at 36 + 8 = 44 from the table's start. Pointing it at the folder itself gives
  // a range that ends before it begins.
  builder::PatchBe32(built.path, built.tocOffset + 12 * folder + 8, static_cast<std::uint32_t>(folder));  // next: itself
  const auto text = vt::RunCli({"check", built.path.string()});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.out.find("header 0x428: TOC size 0x80000000 is 2 GiB or more [layout]\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" problems ("), std::string::npos) << text.out;

  const auto r = vt::RunCli({"check", built.path.string(), "--json"});
  EXPECT_EQ(r.exitCode, 1);
  const auto j = nlohmann::json::parse(r.out);
  // At least two, one for each patch; a damaged table may lead to further findings.
  ASSERT_GE(j["problems"].size(), 2u) << r.out;
  std::set<std::string> kinds;
  for (const auto& p : j["problems"]) {
    // Kind, severity, where and message are always there; path is the one optional fifth key in
    // this report.
    ASSERT_EQ(p.size(), p.contains("path") ? 5u : 4u) << p;
    EXPECT_EQ(p["severity"], "error");
    kinds.insert(p["kind"].get<std::string>());
    EXPECT_FALSE(p["where"].get<std::string>().empty());
    EXPECT_FALSE(p["message"].get<std::string>().empty());
  }
  EXPECT_TRUE(kinds.count("layout") && kinds.count("folder-range")) << r.out;
}

TEST(CheckCli, OpensReadOnlyAndReportsAMissingImage) {
  vt::TempDir dir;
  const auto built = builder::BuildImage(builder::ImageSpec{}, dir / "ro.gcm");
  {
    vt::ReadOnlyFile readOnly(built.path);
    // If the guard is not active, the file may still be writable and a pass would prove nothing,
    // so the run is skipped.
    if (readOnly.Active()) {
      EXPECT_EQ(vt::RunCli({"check", built.path.string()}).exitCode, 0);
    }
  }

  const std::string missing = (dir / "missing.gcm").string();
  const auto r = vt::RunCli({"check", missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("错误: 不能打开文件 " + missing + "."), std::string::npos) << r.err;
}

TEST(CheckCli, NotesAloneExitZero) {
  vt::TempDir dir;
  builder::ImageSpec desc;
  // A file named ".." draws a note about host names, not an error. The ordinary fine.bin beside it
  // must add nothing, hence the exact count of one.
  desc.root = {builder::Node::File("..", "up"), builder::Node::File("fine.bin", "x")};
  const auto built = builder::BuildImage(desc, dir / "dots.gcm");
  const auto r = vt::RunCli({"check", built.path.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[host-name, note]\n1 problem (0 errors, 1 note).\n"), std::string::npos) << r.out;
  const auto j = nlohmann::json::parse(vt::RunCli({"check", built.path.string(), "--json"}).out);
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0]["severity"], "note");
}

// A long path is shown by its end, the file's own name kept; the JSON carries it whole.
TEST(CheckCli, LongPathsKeepTheirNames) {
  vt::TempDir dir;
  builder::ImageSpec desc;
  const std::string folders = "script Audio (6)/player485/voices of the second act";
  desc.root = {builder::Node::Folder(
      "script Audio (6)",
      {builder::Node::Folder("player485", {builder::Node::Folder("voices of the second act",
                                                                 {builder::Node::File("demo_model_boss_script.bin", "boss"),
                                                                  builder::Node::File("demo_model_boss_twin.bin", "twin")})})})};
  const auto built = builder::BuildImage(desc, dir / "long.gcm");
  const std::size_t boss = built.IndexOf(folders + "/demo_model_boss_script.bin");
  const std::size_t twin = built.IndexOf(folders + "/demo_model_boss_twin.bin");
  // A file entry's second word is its data offset. Both files hold 4 bytes, so with the same
  // offset they share exactly one extent, which is reported as a single note naming both.
  builder::PatchBe32(built.path, built.tocOffset + 12 * twin + 4, built.entries[boss].offset);  // one extent for both

  const auto text = vt::RunCli({"check", built.path.string()});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  // The closing quote in each name makes the search fail if the end of the path is cut; the
  // leading folder is what gives way to "...".
  for (const char* name : {"demo_model_boss_script.bin\"", "demo_model_boss_twin.bin\""}) {
    EXPECT_NE(text.out.find("\".../player485/voices of the second act/" + std::string(name)), std::string::npos)
        << text.out;
  }

  const auto j = nlohmann::json::parse(vt::RunCli({"check", built.path.string(), "--json"}).out);
  ASSERT_EQ(j["problems"].size(), 1u) << j;
  // Compared as a set, because either file may be reported as path and the other as other_path.
  EXPECT_EQ((std::set<std::string>{j["problems"][0]["path"], j["problems"][0]["other_path"]}),
            (std::set<std::string>{folders + "/demo_model_boss_script.bin", folders + "/demo_model_boss_twin.bin"}));
}
