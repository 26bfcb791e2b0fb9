/*
 * Collects nodes into flat arrays between BeginBuild and EndBuild, then serves them to Qt through
 * indexes whose internal id is the node's number. While nodes are added, their parents merely
 * count them; EndBuild turns the counts into stretches of one shared array, so child lists are
 * usable only after it. During a build the row, parent and child lookups answer as if the model
 * were empty, which keeps a view away from half-laid data. The build is bracketed by Qt's model
 * reset, so the two calls must come in pairs.
 */
#include "ui/TocTreeModel.h"

#include <stdexcept>

namespace vesper::ui {

TocTreeModel::TocTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void TocTreeModel::BeginBuild(CodePage page) {
  beginResetModel();
  building_ = true;
  nodes_.clear();
  names_.clear();
  children_.clear();
  topLevel_.clear();
  renamed_.clear();
  codePage_ = page;
}

// The parent must already have been added: its count before this child becomes the child's row,
// and an unknown parent number makes at() throw before anything is stored.
std::size_t TocTreeModel::AddNode(std::optional<std::size_t> parent, std::string rawCaption, NodeImage image) {
  if (!building_) throw std::logic_error("TocTreeModel::AddNode outside a build");
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  std::uint32_t row;
  if (parent) {
    row = nodes_.at(*parent).childCount++;
  } else {
    row = static_cast<std::uint32_t>(topLevel_.size());
    topLevel_.push_back(id);
  }
  nodes_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(rawCaption.size()),
                    parent ? static_cast<std::uint32_t>(*parent) : kNoParent, row, 0, 0, image});
  names_ += rawCaption;
  return id;
}

void TocTreeModel::EndBuild() {
  // Lay the children out folder by folder: each folder's stretch starts where the one before
  // ends, and every node goes to its row within its parent's stretch.
  std::uint32_t next = 0;
  // A root (0) holding folder 1 and page 3, with page 2 in the folder, has counts 2, 1, 0, 0. The
  // stretches begin at 0, 2, 3, 3, and children_ becomes 1, 3, 2.
  for (Node& n : nodes_) {
    n.childBegin = next;
    next += n.childCount;
  }
  children_.assign(next, 0);
  for (std::uint32_t id = 0; id < nodes_.size(); ++id) {
    const Node& n = nodes_[id];
    if (n.parent != kNoParent) children_[nodes_[n.parent].childBegin + n.row] = id;
  }
  building_ = false;
  endResetModel();
}

void TocTreeModel::Clear() {
  // An empty build resets the attached views and keeps the code page.
  BeginBuild(codePage_);
  EndBuild();
}

QString TocTreeModel::Caption(std::size_t node) const {
  const Node& n = nodes_.at(node);
  if (const auto it = renamed_.find(static_cast<std::uint32_t>(node)); it != renamed_.end()) return it->second;
  return QString::fromStdString(DecodeDiscText(std::string_view(names_).substr(n.nameBegin, n.nameLength), codePage_));
}

void TocTreeModel::SetCaption(std::size_t node, const QString& caption) {
  (void)nodes_.at(node);
  // The new caption overrides the raw name, which stays in the pool, until the next BeginBuild
  // drops it.
  renamed_[static_cast<std::uint32_t>(node)] = caption;
  const QModelIndex at = IndexOf(node);
  emit dataChanged(at, at, {Qt::DisplayRole});
}

std::optional<std::size_t> TocTreeModel::Parent(std::size_t node) const {
  const std::uint32_t p = nodes_.at(node).parent;
  return p == kNoParent ? std::nullopt : std::optional<std::size_t>(p);
}

std::span<const std::uint32_t> TocTreeModel::Children(std::size_t node) const {
  const Node& n = nodes_.at(node);
  if (building_) return {};
  return std::span<const std::uint32_t>(children_).subspan(n.childBegin, n.childCount);
}

QModelIndex TocTreeModel::IndexOf(std::size_t node) const {
  if (building_ || node >= nodes_.size()) return {};
  return createIndex(static_cast<int>(nodes_[node].row), 0, static_cast<quintptr>(node));
}

std::span<const std::uint32_t> TocTreeModel::ChildrenOf(const QModelIndex& parent) const {
  return parent.isValid() ? Children(NodeOf(parent)) : std::span<const std::uint32_t>(topLevel_);
}

QModelIndex TocTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (building_ || column != 0 || row < 0) return {};
  const auto children = ChildrenOf(parent);
  if (static_cast<std::size_t>(row) >= children.size()) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex TocTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || building_) return {};
  const std::uint32_t p = nodes_[NodeOf(child)].parent;
  return p == kNoParent ? QModelIndex() : IndexOf(p);
}

int TocTreeModel::rowCount(const QModelIndex& parent) const {
  // Qt's convention for tree models hangs children on column 0, so a parent index in a further
  // column has none.
  if (building_ || parent.column() > 0) return 0;
  return static_cast<int>(ChildrenOf(parent).size());
}

int TocTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TocTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TocTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::size_t node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
      return Caption(node);
    case Qt::DecorationRole:
      return images_[static_cast<std::size_t>(nodes_[node].image)];
    default:
      return {};
  }
}

}  // namespace vesper::ui
