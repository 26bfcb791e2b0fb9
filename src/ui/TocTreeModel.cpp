#include "ui/TocTreeModel.h"

#include <stdexcept>

namespace vesper::ui {

TocTreeModel::TocTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void TocTreeModel::BeginBuild(CodePage page) {
  beginResetModel();
  building_ = true;
  nodes_.clear();
  topLevel_.clear();
  codePage_ = page;
}

std::size_t TocTreeModel::AddNode(std::optional<std::size_t> parent, std::string rawCaption, NodeImage image) {
  if (!building_) throw std::logic_error("TocTreeModel::AddNode outside a build");
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  auto& siblings = parent ? nodes_.at(*parent).children : topLevel_;
  const auto row = static_cast<std::uint32_t>(siblings.size());
  siblings.push_back(id);
  nodes_.push_back({std::move(rawCaption), QString(), parent ? static_cast<std::uint32_t>(*parent) : kNoParent, row,
                    image, {}});
  return id;
}

void TocTreeModel::EndBuild() {
  building_ = false;
  endResetModel();
}

void TocTreeModel::Clear() {
  BeginBuild(codePage_);
  EndBuild();
}

QString TocTreeModel::Caption(std::size_t node) const {
  const Node& n = nodes_.at(node);
  if (!n.renamed.isNull()) return n.renamed;
  return QString::fromStdString(DecodeDiscText(n.raw, codePage_));
}

void TocTreeModel::SetCaption(std::size_t node, const QString& caption) {
  nodes_.at(node).renamed = caption.isNull() ? QString("") : caption;
  const QModelIndex at = IndexOf(node);
  emit dataChanged(at, at, {Qt::DisplayRole});
}

std::optional<std::size_t> TocTreeModel::Parent(std::size_t node) const {
  const std::uint32_t p = nodes_.at(node).parent;
  return p == kNoParent ? std::nullopt : std::optional<std::size_t>(p);
}

QModelIndex TocTreeModel::IndexOf(std::size_t node) const {
  if (node >= nodes_.size()) return {};
  return createIndex(static_cast<int>(nodes_[node].row), 0, static_cast<quintptr>(node));
}

const std::vector<std::uint32_t>& TocTreeModel::ChildrenOf(const QModelIndex& parent) const {
  return parent.isValid() ? nodes_[NodeOf(parent)].children : topLevel_;
}

QModelIndex TocTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (building_ || column != 0 || row < 0) return {};
  const auto& children = ChildrenOf(parent);
  if (static_cast<std::size_t>(row) >= children.size()) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex TocTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const std::uint32_t p = nodes_[NodeOf(child)].parent;
  return p == kNoParent ? QModelIndex() : IndexOf(p);
}

int TocTreeModel::rowCount(const QModelIndex& parent) const {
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
