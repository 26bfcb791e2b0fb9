// Renaming an entry in place ("重命名...").

#include <gtest/gtest.h>

#include <cerrno>

#include "ModifyFixture.h"
#include "commands/ModifyTexts.h"
#include "commands/RenameCommand.h"
#include "core/Toc.h"

namespace vesper::testing {
namespace {

using builder::Node;
using commands::RenameOutcome;
using commands::RenameRequest;
using commands::SelectedNode;
namespace texts = commands::texts;

constexpr const char* kLong = "longname_first.bin";

builder::BannerSpec Banner() {
  builder::BannerSpec b;
  b.records.resize(6);
  b.records[0] = {"Short", "Long name", "Maker", "Comment"};
  return b;
}

// The banner comes after an entry with a long name, so that renaming that entry to a shorter
// name leaves the string table out of step with the entry order before the banner's name.
builder::ImageSpec Desc(const std::string& gameCode = "GVSE") {
  builder::ImageSpec s;
  s.gameCode = gameCode;
  s.dol = std::string(1000, 'D');
  s.root = {Node::Sized(kLong, 700, 1), Node::File("opening.bnr", builder::MakeBannerBytes(Banner())),
            Node::Folder("sub", {Node::Sized("b.txt", 300, 2)}), Node::Sized("a.bin", 100, 3)};
  return s;
}

class RenameFixture : public ModifyTest {
 public:
  std::int64_t NamePosition(std::size_t index) const {
    return std::int64_t{built.tocOffset} + 12 * static_cast<std::int64_t>(built.entries.size()) +
           built.entries[index].nameOffset;
  }
  // Runs the command with a dialog that types newName and presses 重命名.
  std::optional<std::string> Rename(const std::optional<SelectedNode>& node, const std::string& newName) {
    return commands::Rename1Click(port, session, node, [&](GCISO& iso, const RenameRequest& r) {
      requests.push_back(r);
      return commands::ApplyRename(iso, r, newName);
    });
  }
  std::vector<RenameRequest> requests;
};

struct RenameCase {
  const char* label;
  const char* path;
  const char* newName;
  const char* newPath;
};

class RenameWrites : public RenameFixture, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameWrites, WritesTheNameAndOneZeroByteOverTheOldName) {
  const RenameCase c = GetParam();
  Build(Desc());
  const std::string before = ImageBytes();
  const std::size_t index = built.IndexOf(c.path);
  const std::string oldName = built.entries[index].name;
  const std::string newName = c.newName;

  EXPECT_EQ(Rename(Node(c.path), newName), newName);

  EXPECT_EQ(port.lines, std::vector<std::string>{"完成."});
  EXPECT_EQ(port.beeps, 0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].entryName, oldName);
  EXPECT_EQ(requests[0].MaxBytes(), oldName.size());
  EXPECT_EQ(requests[0].namePosition, NamePosition(index));
  const auto pos = static_cast<std::size_t>(NamePosition(index));
  std::string expected = before;
  expected.replace(pos, newName.size() + 1, newName + '\0');
  const std::string after = ImageBytes();
  EXPECT_TRUE(after == expected) << ::testing::PrintToString(Differences(after, expected));

  // Reopened, every entry still has its own name.
  Reopen();
  const Toc toc = Toc::Read(*session.Iso);
  for (std::size_t i = 1; i < built.entries.size(); ++i) {
    EXPECT_EQ(toc.Name(i), i == index ? newName : built.entries[i].name) << i;
  }
  EXPECT_TRUE(toc.Problems().empty());
  if (*c.newPath) {
    EXPECT_EQ(toc.FindByPath(c.newPath), index);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameWrites,
                         ::testing::Values(RenameCase{"SameLength", "a.bin", "z.dat", "z.dat"},
                                           RenameCase{"Shorter", kLong, "x", "x"},
                                           RenameCase{"Folder", "sub", "s", "s"},
                                           RenameCase{"Unchanged", "sub", "sub", "sub"}),
                         [](const auto& info) { return std::string(info.param.label); });

// After a rename to a shorter name the banner is still found by its own name, and a save of
// its texts through that lookup lands inside the banner.
TEST_F(RenameFixture, BannerLookupStaysRightAfterAShorterName) {
  Build(Desc());
  const auto& banner = Entry("opening.bnr");
  ASSERT_TRUE(Rename(Node(kLong), "x"));
  Reopen();
  GCISO& iso = *session.Iso;

  EXPECT_TRUE(iso.FileExists("x"));
  EXPECT_FALSE(iso.FileExists(kLong));
  ASSERT_TRUE(iso.FileExists("opening.bnr"));
  EXPECT_EQ(iso.GetFileOffset("opening.bnr"), static_cast<std::int32_t>(banner.offset));
  EXPECT_EQ(iso.GetFileLength("opening.bnr"), static_cast<std::int32_t>(banner.length));
  EXPECT_EQ(iso.GetBannerShortName(0), "Short");

  // The banner panel saves a record's texts at the looked-up offset + the record's place.
  const std::uint64_t shortName = static_cast<std::uint64_t>(iso.GetFileOffset("opening.bnr")) + banner::kRecordsOffset;
  ASSERT_GE(shortName, banner.offset);
  ASSERT_LT(shortName + banner::kShortNameLength, std::uint64_t{banner.offset} + banner.length);
  builder::PatchBytes(built.path, shortName, std::string("Saved\0", 6));
  Reopen();
  EXPECT_EQ(session.Iso->GetBannerShortName(0), "Saved");
  EXPECT_EQ(Toc::Read(*session.Iso).Name(built.IndexOf("opening.bnr")), "opening.bnr");
}

TEST_F(RenameFixture, RefusalsAndCancelWriteNothing) {
  Build(Desc());
  const std::string before = ImageBytes();

  EXPECT_FALSE(Rename(SelectedNode{"GCMRoot", 0}, "x"));
  EXPECT_FALSE(Rename(std::nullopt, "x"));
  EXPECT_FALSE(Rename(Node("a.bin"), "toolong.bin"));  // 11 bytes where 5 stood
  EXPECT_FALSE(Rename(Node("a.bin"), "名.b"));         // no place in Windows-1252
  EXPECT_EQ(port.lines, (std::vector<std::string>{"错误: 你不能重命名这个!", texts::kNothingSelected,
                                                  "错误: 新名称 \"toolong.bin\" 不能用, 最多 5 bytes.",
                                                  "错误: 新名称 \"名.b\" 不能用, 最多 5 bytes."}));
  EXPECT_EQ(port.beeps, 4);
  EXPECT_EQ(requests.size(), 2u) << "the dialog is not shown for the root or without a selection";

  // The dialog left through its close box: nothing written, nothing reported.
  port = ScriptedPort{};
  const auto caption = commands::Rename1Click(port, session, Node("a.bin"),
                                              [](GCISO&, const RenameRequest&) { return RenameOutcome{}; });
  EXPECT_FALSE(caption);
  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(ImageBytes() == before);

  session.IsoOpen = false;
  EXPECT_FALSE(Rename(Node("a.bin"), "b.bin"));
  EXPECT_TRUE(port.events.empty());
}

// A name that is no name, or that a sibling has (regardless of ASCII case, as the console
// looks names up), would lose or escape a file on extraction: refused, nothing written.
TEST_F(RenameFixture, NamesThatLoseOrEscapeFilesAreRefused) {
  Build(Desc());
  const std::string before = ImageBytes();
  const struct {
    const char* path;
    const char* name;
    const char* reason;
  } cases[] = {
      {"a.bin", "", "名称不能是空的"},
      {"a.bin", ".", "名称不能是空的"},
      {"a.bin", "..", "名称不能是空的"},
      {"a.bin", "x/y", "名称不能是空的"},
      {"a.bin", "sub", "同一目录里已经有 \"sub\""},  // a folder beside it
      {"a.bin", "SUB", "同一目录里已经有 \"sub\""},
      {kLong, "A.Bin", "同一目录里已经有 \"a.bin\""},
      {kLong, "opening.bnr", "同一目录里已经有 \"opening.bnr\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port = ScriptedPort{};
    EXPECT_FALSE(Rename(Node(c.path), c.name));
    ASSERT_EQ(port.lines.size(), 1u);
    EXPECT_EQ(port.lines[0].rfind("错误: 新名称 \"" + std::string(c.name) + "\" 不能用: ", 0), 0u) << port.lines[0];
    EXPECT_NE(port.lines[0].find(c.reason), std::string::npos) << port.lines[0];
    EXPECT_EQ(port.beeps, 1);
  }
  EXPECT_TRUE(ImageBytes() == before);
  // A name that an entry of another folder has is no clash.
  EXPECT_EQ(Rename(Node("sub/b.txt"), "a.bin"), "a.bin");
}

TEST_F(RenameFixture, FailedWriteIsReportedAndTheCaptionStays) {
  Build(Desc(), OpenMode::ReadOnly);
  const std::string before = ImageBytes();
  EXPECT_FALSE(Rename(Node("a.bin"), "b.bin"));
  EXPECT_EQ(port.lines, std::vector<std::string>{texts::WriteFailed(EBADF)}) << "the system's reason";
  EXPECT_EQ(port.beeps, 1);
  EXPECT_TRUE(ImageBytes() == before);
}

// The dialog is up for as long as the user likes: a name that another program changed meanwhile
// (renamed, or moved by a new table) is not written over.
TEST_F(RenameFixture, ANameChangedWhileTheDialogIsUpIsNotWritten) {
  for (const std::string& other : {std::string("x.bin"), std::string("a.bi\0", 5), std::string("a.binn")}) {
    SCOPED_TRACE(other);
    Build(Desc());
    port.lines.clear();
    const auto at = static_cast<std::uint64_t>(NamePosition(built.IndexOf("a.bin")));
    const auto result = commands::Rename1Click(port, session, Node("a.bin"), [&](GCISO& iso, const RenameRequest& r) {
      builder::PatchBytes(built.path, at, other);
      return commands::ApplyRename(iso, r, "b.bin");
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(port.lines, std::vector<std::string>{"错误: \"a.bin\" 的名称在改名前被另一个程序改变了, 没有写入."});
    EXPECT_EQ(builder::ReadBytes(built.path, at, other.size()), other);
  }
}

// On a Japanese disc the limit counts Shift-JIS bytes, and an unchanged name keeps its bytes
// even when they do not decode.
TEST_F(RenameFixture, ShiftJisNamesCountTheirOwnBytes) {
  builder::ImageSpec s = Desc("GVSJ");
  const std::string katakana = "\x83\x65\x83\x58\x83\x67.bin";  // テスト.bin, 10 bytes
  const std::string broken = "\x81\x20z";                       // 0x81 0x20 is no character
  s.root.push_back(Node::Sized(katakana, 10, 4));
  s.root.push_back(Node::Sized(broken, 10, 5));
  Build(s);
  const std::size_t k = built.IndexOf(katakana);
  const std::size_t b = built.IndexOf(broken);
  const SelectedNode kNode{"テスト.bin", k};
  const SelectedNode bNode{DecodeDiscText(broken, CodePage::ShiftJis), b};

  EXPECT_FALSE(Rename(kNode, "あいうえお.b"));         // 12 bytes
  EXPECT_EQ(Rename(kNode, "あいう.bi"), "あいう.bi");  // 9 bytes
  EXPECT_EQ(Rename(bNode, bNode.caption), bNode.caption);
  const std::string after = ImageBytes();
  EXPECT_EQ(after.substr(static_cast<std::size_t>(NamePosition(k)), 10),
            std::string("\x82\xa0\x82\xa2\x82\xa4.bi\0", 10));
  EXPECT_EQ(after.substr(static_cast<std::size_t>(NamePosition(b)), 4), broken + '\0');
  EXPECT_EQ(port.lines.size(), 3u);
  EXPECT_EQ(port.lines[1], "完成.");
  EXPECT_EQ(port.lines[2], "完成.");
}

// A name offset that puts the name at the very end of the image, without its zero byte, is
// refused: writing the zero would grow the image.
TEST_F(RenameFixture, NameWithoutItsZeroByteInsideTheImageIsRefused) {
  builder::ImageSpec s = Desc();
  s.imageSize = 0;
  Build(s);
  const std::size_t a = built.IndexOf("a.bin");
  const std::int64_t stringTable = NamePosition(a) - built.entries[a].nameOffset;
  const std::int64_t lastByte = static_cast<std::int64_t>(built.imageSize) - 1;
  builder::PatchBytes(built.path, static_cast<std::uint64_t>(lastByte), "Z");
  const std::uint32_t nameOffset = static_cast<std::uint32_t>(lastByte - stringTable);
  const std::string entry = builder::ReadBytes(built.path, static_cast<std::uint64_t>(EntryPosition(a)), 4);
  builder::PatchBe32(built.path, static_cast<std::uint64_t>(EntryPosition(a)),
                     (static_cast<std::uint32_t>(static_cast<unsigned char>(entry[0])) << 24) | nameOffset);
  const std::string before = ImageBytes();
  EXPECT_FALSE(Rename(SelectedNode{"Z", a}, "Y"));
  ASSERT_EQ(port.lines.size(), 1u);  // the check finds the name past the string table
  EXPECT_EQ(port.lines[0].rfind("错误: 这个 GC-Iso 已损坏 (Z 的名称偏移 ", 0), 0u) << port.lines[0];
  EXPECT_TRUE(ImageBytes() == before);
}

}  // namespace
}  // namespace vesper::testing
