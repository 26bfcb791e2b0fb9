// vesper-cli add, delete and replace --relocate, run as a program: exit codes, the lines that
// say where things went, the questions that only --yes answers without a terminal, and an
// image that the check still finds clean.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliImageTest.h"
#include "RunCli.h"
#include "TableListing.h"
#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"
#include "core/Layout.h"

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

std::uint32_t Be32At(const std::string& bytes, std::size_t at) {
  return ReadBe32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// No free byte anywhere: the DOL right after the apploader area, the files right after the
// TOC, nothing after the last file (the image ends inside a 32 KiB block).
class PackedImage : public CliImageTest {
 protected:
  void SetUp() override {
    builder::ImageSpec s;
    s.dol = std::string(256, 'D');
    s.dolOffset = layout::kApploaderOffset + layout::kApploaderSize;
    s.alignment = 4;
    s.gapAfterToc = 0;
    s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
    built_ = builder::BuildImage(s, Dir() / "image.gcm");
    ASSERT_NE(built_.imageSize % 0x8000, 0u);
  }
};

// Growing ends the image on a whole 32 KiB block; a table written anew keeps the header's
// reservation for the largest table (0x42C) when that is larger; a move asked for with
// --relocate is no refusal.
TEST_F(PackedImage, GrowingChangesEndOnABlockAndKeepTheTableReservation) {
  builder::PatchBe32(built_.path, layout::kTocMaxSizeField, 0x8000);
  const std::string original = Bytes();
  struct Row {
    std::vector<std::string> args;
    std::uint32_t reservation;  // 0x42C afterwards; 0: the new table's size
  };
  const std::vector<Row> rows{
      {{"delete", Image(), "a.bin", "--yes"}, 0x8000},  // refused without --grow: below
      {{"delete", Image(), "a.bin", "--yes", "--grow"}, 0x8000},
      {{"add", Image(), "sub", Host("new.txt", "new"), "--grow"}, 0x8000},
      {{"replace", Image(), "a.bin", Host("big.bin", std::string(5000, 'B')), "--relocate", "--grow"}, 0x8000},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.args[0] + (i == 0 ? " without --grow" : ""));
    const auto r = RunCli(row.args);
    const std::string now = Bytes();
    if (i == 0) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("没有足够的空闲空间"), std::string::npos) << r.err;
      EXPECT_TRUE(now == original);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "nothing went wrong";
    EXPECT_EQ(now.size() % 0x8000, 0u) << now.size();
    EXPECT_NE(r.out.find("GC-Iso 扩大到 " + std::to_string(now.size()) + " bytes."), std::string::npos) << r.out;
    EXPECT_EQ(Be32At(now, layout::kTocMaxSizeField), row.reservation);
    EXPECT_EQ(RunCli({"check", Image()}).exitCode, 0);
    std::filesystem::resize_file(built_.path, original.size());
    builder::PatchBytes(built_.path, 0, original);
  }

  // Without a larger reservation, the field follows the table.
  builder::PatchBe32(built_.path, layout::kTocMaxSizeField, 0);
  ASSERT_EQ(RunCli({"add", Image(), "sub", Host("new.txt", "new"), "--grow"}).exitCode, 0);
  EXPECT_EQ(Be32At(Bytes(), layout::kTocMaxSizeField), Be32At(Bytes(), layout::kTocSizeField));
}

// Offsets reach 2 GiB: a change that would grow the image past them says so, and a disk that
// takes no more says why.
TEST_F(PackedImage, AGrowthThatCannotBeNamesItsReason) {
  const std::string host = Host("big.bin", std::string(100000, 'B'));
  {
    // The last file reaches up to the last block below 2 GiB (a hole, taking no space).
    const std::uint32_t end = 0x7FFF8000;
    const std::size_t last = built_.IndexOf("sub/b.txt");
    std::filesystem::resize_file(built_.path, end);
    builder::PatchBe32(built_.path, built_.tocOffset + 12 * last + 8, end - built_.entries[last].offset);
    const auto r = RunCli({"add", Image(), "/", host, "--grow"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2 GiB"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(built_.path), end);
  }
  {
    SetUp();
    const auto size = std::filesystem::file_size(built_.path);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // inherited: writes past the limit fail instead
    struct rlimit small = old;
    small.rlim_cur = size + 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = RunCli({"add", Image(), "/", host, "--grow"});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("错误: 写入 GC-Iso 失败: " + std::string(std::strerror(EFBIG)) + "."), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(built_.path), size) << "cut back to its length";
  }
}

// Only errors fail a run: a status line is none, whatever it starts with. The note on a file
// that shares its data starts with the file's name, which may well be "Error: ...".
TEST_F(StructureCli, AStatusLineStartingLikeAnErrorDoesNotFailTheRun) {
  builder::ImageSpec s;
  s.root = {Node::Sized("Error: a.bin", 1000, 1), Node::Sized("b.bin", 1000, 2)};
  built_ = builder::BuildImage(s, Dir() / "shared.gcm");
  const std::size_t b = built_.IndexOf("b.bin");
  builder::PatchBe32(built_.path, built_.tocOffset + 12 * b + 4, built_.entries[built_.IndexOf("Error: a.bin")].offset);

  const auto r = RunCli({"replace", Image(), "Error: a.bin", Host("new.bin", "new"), "--relocate", "--grow"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Error: a.bin 和 b.bin 共用数据, 替换会改变两个文件."), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("完成."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vesper::testing
