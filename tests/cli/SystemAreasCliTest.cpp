// vesper-cli on discs whose system areas lie as on some pressed discs rather than as the
// builder lays them: the TOC before the DOL, and an apploader longer than 111844 bytes by its
// header. Every command takes them as they are; the bytes are judged without the program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliImageTest.h"
#include "RunCli.h"
#include "SystemAreaLayouts.h"
#include "TableListing.h"
#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"

namespace vesper::testing {
namespace {

using builder::Node;

std::uint32_t Be32At(const std::string& bytes, std::size_t at) {
  return ReadBe32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

builder::ImageSpec Files() {
  builder::ImageSpec s;
  s.dol = std::string(3000, 'D');
  s.banner = builder::BannerSpec{};
  s.root = {Node::Sized("a.bin", 1000, 1), Node::Folder("sub", {Node::Sized("b.txt", 300, 2)})};
  s.fillGaps = true;
  return s;
}

class TocBeforeDol : public CliImageTest {
 protected:
  void SetUp() override {
    built_ = builder::BuildImage(Files(), Dir() / "image.gcm");
    dolAt_ = PutDolAfterTheFiles(built_.path, dol_, kJunk);
  }
  // The DOL where the header now says, as long as its own header says.
  std::string DolInImage() const {
    const std::string bytes = Bytes();
    return bytes.substr(Be32At(bytes, layout::kDolOffsetField), dol_.size());
  }
  void ExpectClean() {
    const auto check = RunCli({"check", Image()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }

  static constexpr std::size_t kJunk = 0x100;
  const std::string dol_ = SmallDol(0x200, 'T');
  std::uint32_t dolAt_ = 0;
};

TEST_F(TocBeforeDol, ReadingCommandsTakeTheDolByItsHeader) {
  ExpectClean();
  const auto info = RunCli({"info", Image()});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("DOL size:"), std::string::npos);
  EXPECT_NE(info.out.find(" 768\n"), std::string::npos) << info.out;
  const auto extracted = RunCli({"extract-dol", Image(), "-o", (Dir() / "out.dol").string()});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_TRUE(builder::ReadWholeFile(Dir() / "out.dol") == dol_);
}

TEST_F(TocBeforeDol, WritingCommandsKeepTheDolAndUseWhatFollowsIt) {
  const std::string before = Bytes();
  const auto wipe = RunCli({"wipe", Image(), "--yes"});
  EXPECT_EQ(wipe.exitCode, 0) << wipe.err;
  const std::string wiped = Bytes();
  EXPECT_TRUE(wiped.substr(dolAt_, dol_.size()) == dol_);
  EXPECT_EQ(wiped.substr(dolAt_ + dol_.size()), std::string(kJunk, '\0')) << "the junk after the DOL is no DOL";
  EXPECT_TRUE(wiped.substr(0, built_.tocOffset) == before.substr(0, built_.tocOffset)) << "the wipe starts at the TOC";

  // A structural change keeps the DOL whole, wherever it puts it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"add", Image(), "/", Host("x.txt", "x"), "--grow"},
                                               std::vector<std::string>{"delete", Image(), "a.bin", "--yes"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(DolInImage() == dol_);
    ExpectClean();
  }
}

TEST_F(TocBeforeDol, ReplaceDolTakesADolThatFitsItsRoom) {
  const std::string smaller = SmallDol(0x100, 'N');
  const auto r = RunCli({"replace-dol", Image(), Host("smaller.dol", smaller)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Bytes().substr(dolAt_, dol_.size()), smaller + std::string(0x100, '\0'));
  EXPECT_EQ(Bytes().substr(dolAt_ + dol_.size(), kJunk), std::string(kJunk, 'J'));
  ExpectClean();

  // Larger than the room, or fitting but with a header that claims more than the room.
  const std::string before = Bytes();
  const std::string larger = SmallDol(0x300, 'L');
  for (const std::string& host : {Host("larger.dol", larger), Host("claims.dol", larger.substr(0, 0x200))}) {
    SCOPED_TRACE(host);
    const auto refused = RunCli({"replace-dol", Image(), host});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "错误: " + host + "比原始文件更大.\n我不能以一个比较大的代替较小的文件。\n");
    EXPECT_TRUE(Bytes() == before);
  }
}

// An apploader whose header says 150,000 bytes: the 38,156 bytes past the fixed 111844 are
// the apploader's, for every command.
class LongApploader : public CliImageTest {
 protected:
  static constexpr std::uint32_t kLength = 150000;
  void SetUp() override {
    built_ = builder::BuildImage(WithLongApploader(Files(), kLength), Dir() / "image.gcm");
    PutApploaderTail(built_.path, kLength);
    apploader_ = Apploader(Bytes());
  }
  static std::string Apploader(const std::string& image) { return image.substr(layout::kApploaderOffset, kLength); }

  std::string apploader_;
};

TEST_F(LongApploader, StructuralChangesPlaceNothingInIt) {
  const std::string before = Bytes();
  const std::vector<std::vector<std::string>> rows{
      {"add", Image(), "/", Host("tiny.txt", "tiny"), "--grow"},
      {"replace", Image(), "sub/b.txt", Host("big.bin", std::string(5000, 'B')), "--relocate", "--grow"},
      {"delete", Image(), "a.bin", "--yes", "--grow"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0]);
    std::filesystem::resize_file(built_.path, before.size());
    builder::PatchBytes(built_.path, 0, before);
    const auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Apploader(Bytes()) == apploader_);
    const auto check = RunCli({"check", Image()});
    EXPECT_EQ(check.exitCode, 0) << check.out;
  }
}

TEST_F(LongApploader, ExtractionAndTheBuildKeepItWhole) {
  ASSERT_EQ(RunCli({"extract-apploader", Image(), "-o", (Dir() / "a.ldr").string()}).exitCode, 0);
  EXPECT_TRUE(builder::ReadWholeFile(Dir() / "a.ldr") == apploader_);
  ASSERT_EQ(RunCli({"extract-all", Image(), (Dir() / "out").string(), "--system-data"}).exitCode, 0);
  EXPECT_TRUE(builder::ReadWholeFile(Dir() / "out/root/&&SystemData/AppLoader.ldr") == apploader_);

  const std::string rebuilt = (Dir() / "rebuilt.gcm").string();
  const auto build = RunCli({"build", (Dir() / "out").string(), rebuilt, "--no-pad"});
  ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
  EXPECT_TRUE(Apploader(builder::ReadWholeFile(rebuilt)) == apploader_);
  EXPECT_EQ(RunCli({"check", rebuilt}).exitCode, 0);
  // The apploader keeps its room however the files are laid out.
  const auto fresh = RunCli({"build", (Dir() / "out").string(), rebuilt, "--no-pad", "--fresh-layout", "--force"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.out << fresh.err;
  EXPECT_TRUE(Apploader(builder::ReadWholeFile(rebuilt)) == apploader_);
  EXPECT_EQ(RunCli({"check", rebuilt}).exitCode, 0);

  // Longer than even its header says: refused.
  builder::PatchBytes(Dir() / "out/root/&&SystemData/AppLoader.ldr", kLength, "x");
  const auto refused = RunCli({"build", (Dir() / "out").string(), (Dir() / "other.gcm").string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("大于 Apploader 的位置 (150000 字节)"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace vesper::testing
