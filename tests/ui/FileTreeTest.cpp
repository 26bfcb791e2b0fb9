// TreeView1: one node per entry in entry order under "GCMRoot", the selection the context menu
// acts on, and damaged tables.

#include <QTest>
#include <QWindow>

#include "commands/ImageCommands.h"
#include "commands/ImageProblems.h"
#include "core/Layout.h"
#include "ui/WindowFixture.h"

namespace vesper::ui::test {
namespace {

using builder::ImageSpec;
using builder::Node;
using Listed = std::vector<std::pair<std::string, std::size_t>>;

// Each test builds an image from nodes, opens it in the window and compares what the tree shows
// with the entries it was built from. Listing() gives pairs of caption and index, and node 0 is
// the root, so a node's number is also its position in the entry table. Select() goes through the
// view's selection model, and form_->SelectedNode() then tells which node the window takes as
// chosen. OpenTree() has to run first: it fills built_, from which later checks read entry fields
// and find the bytes to patch.
class FileTreeTest : public WindowTest {
 protected:
  // Overwrites built_, so after a second call only the newer image can be inspected or patched. A
  // test that opens several images gives each its own name.
  void OpenTree(const std::vector<Node>& root, const std::string& name = "tree.gcm") {
    ImageSpec desc;
    desc.root = root;
    built_ = Build(name, desc);
    Open(built_.path.string());
  }
  // ClearAndSelect drops the former selection, so one node is selected afterwards. The view's
  // current index stays where it was.
  void Select(std::size_t node) {
    form_->TreeView1->selectionModel()->select(form_->TreeModel().IndexOf(node), QItemSelectionModel::ClearAndSelect);
  }
  const TocTreeModel& Model() { return form_->TreeModel(); }
  // Copied into a vector so that the result compares directly with a literal list.
  std::vector<std::uint32_t> Children(std::size_t node) {
    const auto c = Model().Children(node);
    return {c.begin(), c.end()};
  }

  builder::BuiltImage built_;
};

TEST_F(FileTreeTest, ARootThatCountsOnlyItselfShowsGCMRootAlone) {
  OpenTree({});
  EXPECT_EQ(Listing(), (Listed{{"GCMRoot", 0}}));
  EXPECT_EQ(Model().Image(0), NodeImage::Disc);
  EXPECT_FALSE(Model().hasChildren(Model().IndexOf(0)));
  EXPECT_EQ(port_.lines.size(), 1u);  // just the open line
}

TEST_F(FileTreeTest, NestedFoldersKeepEntryOrderSoAbsoluteIndexesAreEntryIndexes) {
  OpenTree({Node::Folder("dirA", {Node::File("f2", "2"), Node::Folder("dirB", {Node::File("f4", "4")})}),
            Node::File("f5", "5")});
  // The entries are dirA 1, f2 2, dirB 3, f4 4 and f5 5. A folder's next index is the one after
  // its last descendant, so the inner and the outer folder both end at 5.
  ASSERT_EQ(built_.entries[1].next, 5u);
  ASSERT_EQ(built_.entries[3].next, 5u);

  EXPECT_EQ(Listing(), (Listed{{"GCMRoot", 0}, {"dirA", 1}, {"f2", 2}, {"dirB", 3}, {"f4", 4}, {"f5", 5}}));
  // Direct children only: 2 to 4 lie inside dirA, so the root steps from 1 to 5.
  EXPECT_EQ(Children(0), (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(Children(1), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(Children(3), (std::vector<std::uint32_t>{4}));
  const std::vector<NodeImage> images{NodeImage::Disc, NodeImage::Folder, NodeImage::Page,
                                      NodeImage::Folder, NodeImage::Page, NodeImage::Page};
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(Model().Image(i), images[i]) << i;
  EXPECT_FALSE(form_->TreeView1->isExpanded(Model().IndexOf(0)));  // "GCMRoot" alone until expanded
}

TEST_F(FileTreeTest, EmptyFoldersAndNamesInTwoFoldersAreTheirOwnNodes) {
  OpenTree({Node::Folder("a", {Node::File("same.bin", "A")}), Node::Folder("b", {Node::File("same.bin", "B")}),
            Node::Folder("empty", {})});
  EXPECT_EQ(Listing(), (Listed{{"GCMRoot", 0}, {"a", 1}, {"same.bin", 2}, {"b", 3}, {"same.bin", 4}, {"empty", 5}}));
  // Without children, the empty folder differs from a file only by its image.
  EXPECT_EQ(Model().Image(5), NodeImage::Folder);
  EXPECT_FALSE(Model().hasChildren(Model().IndexOf(5)));

  // Opening an image selects nothing by itself.
  EXPECT_FALSE(form_->SelectedNode());
  // Nodes 2 and 4 share a caption, so only the absolute index tells them apart. The root comes
  // last and can be selected like the others.
  for (const std::size_t node : {2u, 4u, 0u}) {
    Select(node);
    const auto selected = form_->SelectedNode();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->absoluteIndex, node);
    EXPECT_EQ(selected->caption, node == 0 ? commands::kRootCaption : "same.bin");
  }
}

TEST_F(FileTreeTest, ARenamedNodeShowsItsNewCaption) {
  OpenTree({Node::File("old.bin", "x"), Node::File("other.bin", "y")});
  form_->SetNodeCaption(1, "new.bin");
  // There are only nodes 0 to 2. An index past the end must leave the other captions alone, which
  // the full listing below confirms.
  form_->SetNodeCaption(99, "ignored");
  Select(1);
  EXPECT_EQ(form_->SelectedNode()->caption, "new.bin");
  EXPECT_EQ(Listing(), (Listed{{"GCMRoot", 0}, {"new.bin", 1}, {"other.bin", 2}}));
}

TEST_F(FileTreeTest, ClosingAndOpeningAnotherShowsOnlyTheSecondImagesEntries) {
  OpenTree({Node::Folder("first", {Node::File("one.bin", "1")})}, "first.gcm");
  form_->CloseGCIso1->trigger();
  OpenTree({Node::File("two.bin", "2")}, "second.gcm");
  // Both images have an entry 1, so a node left over from the first would show here.
  EXPECT_EQ(Listing(), (Listed{{"GCMRoot", 0}, {"two.bin", 1}}));
}

TEST_F(FileTreeTest, ARightClickOpensTheMenuAndKeepsTheSelection) {
  OpenTree({Node::File("left.bin", "l"), Node::File("right.bin", "r")});
  form_->show();
  QTreeView& view = *form_->TreeView1;
  // The files sit under the collapsed root, and visualRect() is empty for a row that is not laid
  // out.
  view.expandAll();
  const QPoint left = view.visualRect(Model().IndexOf(1)).center();
  const QPoint right = view.visualRect(Model().IndexOf(2)).center();

  // Through the window system, as a real click comes, so the context menu event follows too.
  QWindow* window = form_->windowHandle();
  // visualRect() answers in viewport coordinates, while a click sent to the QWindow needs window
  // coordinates.
  const auto inWindow = [&](QPoint p) { return view.viewport()->mapTo(form_.get(), p); };
  QTest::mouseClick(window, Qt::LeftButton, {}, inWindow(left));
  ASSERT_TRUE(form_->SelectedNode());
  ASSERT_EQ(form_->SelectedNode()->absoluteIndex, 1u);
  EXPECT_FALSE(form_->PopupMenu1->isVisible());
  QTest::mouseClick(window, Qt::RightButton, {}, inWindow(right));

  EXPECT_TRUE(form_->PopupMenu1->isVisible());
  // The right click landed on entry 2, yet the selection is still entry 1 from the left click.
  EXPECT_EQ(form_->SelectedNode()->absoluteIndex, 1u);
  form_->PopupMenu1->hide();
}

// A folder whose next index runs past the table, and a root that counts more entries than the
// TOC can hold: the tree shows what is valid, the log says the table is damaged and that the
// image check has found problems.
TEST_F(FileTreeTest, ADamagedTableShowsItsValidPartAndTwoErrorLines) {
  const std::vector<Node> root{Node::Folder("dir", {Node::File("in.bin", "i")}), Node::File("out.bin", "o")};
  const struct {
    const char* what;
    std::uint64_t entry;  // which entry's third word to patch
    std::uint32_t value;
    // Left empty, the exact listing is not compared; the general checks in the loop still apply.
    Listed expected;
  } cases[] = {
      {"folder next index past the end", 1, 0x7FFFFFFF, {{"GCMRoot", 0}, {"dir", 1}, {"in.bin", 2}, {"out.bin", 3}}},
      {"root count past the TOC", 0, 0x00FFFFFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_->CloseGCIso1->trigger();
    OpenTree(root, std::string(c.what) + ".gcm");
    form_->CloseGCIso1->trigger();
    // Eight bytes into an entry is its third word: for dir the next index, 3 as built, and for the
    // root the entry count, 4 as built. The image is closed before the patch so that the next open
    // reads the damaged table.
    builder::PatchBe32(built_.path, built_.tocOffset + layout::kTocEntrySize * c.entry + 8, c.value);
    // Drops what opening and closing the sound image logged, so the counts below belong to the
    // damaged open alone.
    port_.lines.clear();
    port_.beeps = 0;
    Open(built_.path.string());

    ASSERT_TRUE(form_->IsoOpen());
    const Listed shown = Listing();
    if (!c.expected.empty()) {
      EXPECT_EQ(shown, c.expected);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().first, "GCMRoot");
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].second, i);
    std::size_t errors = 0;
    // rfind() with position 0 tests for a prefix, and each match adds 1.
    for (const auto& line : port_.lines) errors += line.rfind("错误: ", 0) == 0;
    ASSERT_EQ(errors, 2u);
    // The order is fixed too: the damaged table line first, the summary of the image check last.
    // Both together give one beep.
    EXPECT_EQ(port_.lines[port_.lines.size() - 2], commands::kDamagedTocLine);
    EXPECT_EQ(port_.lines.back().rfind("错误: 这个 GC-Iso 已损坏 (", 0), 0u) << port_.lines.back();
    EXPECT_EQ(port_.beeps, 1);
  }
}

}  // namespace
}  // namespace vesper::ui::test
