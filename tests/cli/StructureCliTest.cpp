// vesper-cli add, delete and replace --relocate, run as a program: exit codes, the lines that
// say where things went, the questions that only --yes answers without a terminal, and an
// image that the check still finds clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliImageTest.h"
#include "RunCli.h"
#include "TableListing.h"
#include "builder/ImageBuilder.h"

namespace vesper::testing {
namespace {

namespace fs = std::filesystem;
using builder::Node;

class StructureCli : public CliImageTest {
 protected:
  void SetUp() override {
    builder::ImageSpec s;
    s.dol = std::string(3000, 'D');
    s.banner = builder::BannerSpec{};
    s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
    s.fillGaps = true;
    built_ = builder::BuildImage(s, Dir() / "image.gcm");
  }
};

TEST_F(StructureCli, EachSubcommandChangesTheTableAndLeavesACleanImage) {
  const std::string big(20000, 'B');
  struct Row {
    std::vector<std::string> args;
    std::string line;  // a line that must be in the output
    std::string path;  // a path whose listing is checked
    bool present;
  };
  const std::vector<Row> rows{
      {{"replace", Image(), "a.bin", Host("big.bin", big), "--relocate", "--grow"}, "文件 a.bin 移到 0x", "a.bin", true},
      {{"add", Image(), "sub", Host("new.txt", "new"), "--grow"}, "已添加: sub/new.txt (1 个文件, 3 bytes).", "sub/new.txt", true},
      {{"delete", Image(), "sub", "--yes"}, "已删除: sub.", "sub/b.txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const auto r = RunCli(row.args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
    EXPECT_EQ(ListTable(Bytes()).count(row.path), row.present ? 1u : 0u);
    const auto check = RunCli({"check", Image()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
  EXPECT_EQ(ListTable(Bytes()).at("a.bin").contents, big);
}

TEST_F(StructureCli, RefusalsExitWithOneAndChangeNoByte) {
  const std::string before = Bytes();
  const std::vector<std::vector<std::string>> rows{
      {"replace", Image(), "a.bin", Host("big.bin", std::string(20000, 'B'))},  // no --relocate
      {"replace", Image(), "a.bin", Host("big.bin", std::string(20000, 'B')), "--relocate"},  // no room, no --grow
      {"add", Image(), "a.bin", Host("x.txt", "x")},   // not a folder
      {"add", Image(), "/", Host("A.BIN", "x")},       // the folder has that name
      {"delete", Image(), "a.bin"},                    // no terminal, no --yes
      {"delete", Image(), "/", "--yes"},               // the root
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    const auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Bytes() == before);
  }
  // --grow belongs to --relocate.
  EXPECT_EQ(RunCli({"replace", Image(), "a.bin", Host("x.txt", "x"), "--grow"}).exitCode, 2);
}

}  // namespace
}  // namespace vesper::testing
