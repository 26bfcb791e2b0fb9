#include <gtest/gtest.h>

#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/GCISO.h"
#include "core/Toc.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;

namespace {

// Walk events as text: "+1" enter folder 1, "-1" leave it, "f2" file 2.
std::string Trace(const Toc& toc) {
  std::string out;
  toc.Walk([&](const WalkStep& s) {
    out += s.event == WalkEvent::EnterFolder ? "+" : s.event == WalkEvent::LeaveFolder ? "-" : "f";
    out += std::to_string(s.index) + " ";
    return WalkAction::Continue;
  });
  return out;
}

struct Image {
  vt::TempDir dir;
  builder::BuiltImage built;
  GCISO iso;
  explicit Image(std::vector<Node> root) {
    builder::ImageSpec desc;
    desc.root = std::move(root);
    built = builder::BuildImage(desc, dir / "toc.gcm");
    EXPECT_TRUE(iso.Open(built.path.string()));
  }
  void PatchWord(std::size_t entry, int word, std::uint32_t value) {
    builder::PatchBe32(built.path, built.tocOffset + 12 * entry + 4 * word, value);
  }
};

// root (count 6), folder A at 1 (next 5), file at 2, folder B at 3 (next 5), file at 4, file at 5
std::vector<Node> Nested() {
  return {Node::Folder("A", {Node::File("f2", "2"), Node::Folder("B", {Node::File("f4", "4")})}), Node::File("f5", "5")};
}

}  // namespace

TEST(Toc, WalksTheNestedExampleInEntryOrder) {
  Image img(Nested());
  const Toc toc = Toc::Read(img.iso);
  EXPECT_FALSE(toc.Damaged());
  ASSERT_EQ(toc.Count(), 6u);
  EXPECT_EQ(Trace(toc), "+1 f2 +3 f4 -3 -1 f5 ");
  EXPECT_EQ(toc.ParentOf(4), 3u);
  EXPECT_EQ(toc.ParentOf(5), 0u);
  EXPECT_EQ(toc.PathOf(4), "A/B/f4");
  EXPECT_EQ(toc.FindByPath("/A/B/f4"), 4u);
  EXPECT_EQ(toc.FindByPath("A/f4"), std::nullopt);
  EXPECT_EQ(toc.FindByPath("f5/x"), std::nullopt);
}

TEST(Toc, EmptyFolderAndCountOne) {
  Image empty(std::vector<Node>{Node::Folder("e", {}), Node::File("after", "x")});
  EXPECT_EQ(Trace(Toc::Read(empty.iso)), "+1 -1 f2 ");
  Image none(std::vector<Node>{});
  const Toc toc = Toc::Read(none.iso);
  EXPECT_EQ(toc.Count(), 1u);
  EXPECT_EQ(Trace(toc), "");
  EXPECT_FALSE(toc.Damaged());
}

TEST(Toc, SkippedFolderHidesItsContents) {
  Image img(Nested());
  std::string out;
  Toc::Read(img.iso).Walk([&](const WalkStep& s) {
    out += std::to_string(s.index);
    return s.index == 3 ? WalkAction::SkipChildren : WalkAction::Continue;
  });
  EXPECT_EQ(out, "1231" "5");
}

TEST(Toc, MalformedTablesEndAndAreReported) {
  struct Case {
    const char* what;
    std::size_t entry;
    int word;
    std::uint32_t value;
    const char* trace;
  } cases[] = {
      {"count far too large", 0, 2, 0xFFFFFFFF, nullptr},
      {"count zero", 0, 2, 0, ""},
      {"next index pointing at itself", 1, 2, 1, "+1 -1 f2 +3 f4 -3 f5 "},
      {"next index pointing backwards", 3, 2, 0, "+1 f2 +3 -3 f4 -1 f5 "},
      {"next index past the parent", 3, 2, 0x7FFFFFFF, "+1 f2 +3 f4 -3 -1 f5 "},
      {"next index past the parent (root)", 1, 2, 1000, "+1 f2 +3 f4 -3 f5 -1 "},
  };
  for (const auto& c : cases) {
    Image img(Nested());
    img.PatchWord(c.entry, c.word, c.value);
    const Toc toc = Toc::Read(img.iso);
    EXPECT_TRUE(toc.Damaged()) << c.what;
    const std::string trace = Trace(toc);
    if (c.trace) {
      EXPECT_EQ(trace, c.trace) << c.what;
    }
  }
}

TEST(Toc, NamesComeThroughTheirOffsets) {
  Image img(Nested());
  img.PatchWord(5, 0, img.built.entries[2].nameOffset);  // entry 5 now shows entry 2's name
  const Toc toc = Toc::Read(img.iso);
  EXPECT_EQ(toc.Name(5), "f2");
  img.PatchWord(4, 0, 0x00FFFFFF);  // far past the string table and the image
  EXPECT_EQ(Toc::Read(img.iso).Name(4), "");
}

// Paths join the raw names with '/'; empty names nearest the root add nothing, empty names
// further down keep their place.
TEST(Toc, PathsOfEmptyNames) {
  struct Case {
    std::vector<Node> root;
    std::size_t entry;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{Node::Folder("A", {Node::Folder("", {Node::File("f", "x")})})}, 3, "A//f"},
      {{Node::Folder("", {Node::Folder("B", {Node::File("", "x")})})}, 3, "B/"},
      {{Node::Folder("", {Node::Folder("", {Node::File("f", "x")})})}, 3, "f"},
      {{Node::Folder("", {Node::File("", "x")})}, 2, ""},
  };
  for (const Case& c : cases) {
    Image img(c.root);
    EXPECT_EQ(Toc::Read(img.iso).PathOf(c.entry), c.path);
  }
}

// A table of several hundred entries is read in pieces; every piece lands in its place, and a
// lookup by name finds the same entry as the table (the builder says where each one is).
TEST(Toc, LargeTablesAreReadWhole) {
  std::vector<Node> files;
  for (int i = 0; i < 600; ++i) files.push_back(Node::File("f" + std::to_string(i), std::to_string(i)));
  Image img(std::move(files));
  const Toc toc = Toc::Read(img.iso);
  ASSERT_EQ(toc.Count(), 601u);
  EXPECT_FALSE(toc.Damaged());
  for (std::size_t i : {1u, 256u, 257u, 512u, 513u, 600u}) {
    const builder::BuiltEntry& built = img.built.entries[i];
    EXPECT_EQ(toc.Name(i), built.name);
    EXPECT_EQ(toc.Entry(i).Offset(), static_cast<std::int32_t>(built.offset)) << i;
    const auto found = Toc::FindEntry(img.iso, "F" + built.name.substr(1));  // regardless of case
    ASSERT_TRUE(found.has_value()) << i;
    EXPECT_EQ(found->Offset(), static_cast<std::int32_t>(built.offset));
    EXPECT_EQ(found->Length(), static_cast<std::int32_t>(built.length));
  }
  EXPECT_FALSE(Toc::FindEntry(img.iso, "f600").has_value());
}
