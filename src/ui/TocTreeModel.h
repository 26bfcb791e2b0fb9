#pragma once
// The model behind TreeView1: one node per entry of the table of contents, kept in entry order,
// so a node's number is its entry's index and its absolute index in the tree. Captions keep the
// names' raw bytes and are decoded with the disc's code page only when shown; a renamed node
// keeps the caption it was given. Light enough for a table of 100,000 entries.

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DiscText.h"

namespace vesper::ui {

// Index into ImageList1: 0 a disc, 1 a folder, 2 a document page.
enum class NodeImage : std::uint8_t { Disc = 0, Folder = 1, Page = 2 };

class TocTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TocTreeModel(QObject* parent = nullptr);

  void SetImages(const std::array<QIcon, 3>& images) { images_ = images; }

  // Building: BeginBuild empties the model; nodes are added in order, each as the last child
  // of its parent (nullopt: top level); EndBuild shows the result. Returns the new node.
  void BeginBuild(CodePage page);
  std::size_t AddNode(std::optional<std::size_t> parent, std::string rawCaption, NodeImage image);
  void EndBuild();
  void Clear();

  std::size_t NodeCount() const { return nodes_.size(); }
  QString Caption(std::size_t node) const;
  void SetCaption(std::size_t node, const QString& caption);
  NodeImage Image(std::size_t node) const { return nodes_.at(node).image; }
  std::optional<std::size_t> Parent(std::size_t node) const;
  std::span<const std::uint32_t> Children(std::size_t node) const;

  QModelIndex IndexOf(std::size_t node) const;
  static std::size_t NodeOf(const QModelIndex& index) { return static_cast<std::size_t>(index.internalId()); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;

 private:
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  // Nodes are small and hold no allocations of their own: names live in one pool, each
  // folder's children in one stretch of children_ (filled by EndBuild).
  struct Node {
    std::uint32_t nameBegin;   // in names_
    std::uint32_t nameLength;
    std::uint32_t parent;      // kNoParent for a top-level node
    std::uint32_t row;         // place among its parent's children
    std::uint32_t childBegin;  // in children_
    std::uint32_t childCount;
    NodeImage image;
  };

  std::span<const std::uint32_t> ChildrenOf(const QModelIndex& parent) const;

  std::vector<Node> nodes_;
  std::string names_;
  std::vector<std::uint32_t> children_;
  std::vector<std::uint32_t> topLevel_;
  std::unordered_map<std::uint32_t, QString> renamed_;  // captions set by SetCaption
  CodePage codePage_ = CodePage::Windows1252;
  std::array<QIcon, 3> images_;
  bool building_ = false;
};

}  // namespace vesper::ui
