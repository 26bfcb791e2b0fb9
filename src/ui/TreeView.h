#pragma once
// TreeView1's view: a right click opens the context menu without changing the selection, so
// the menu's commands act on the node last picked with a left click.

#include <QMouseEvent>
#include <QTreeView>

namespace vesper::ui {

class TreeView : public QTreeView {
  Q_OBJECT

 public:
  using QTreeView::QTreeView;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      event->ignore();  // the context menu event still follows
      return;
    }
    QTreeView::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      event->ignore();
      return;
    }
    QTreeView::mouseReleaseEvent(event);
  }
};

}  // namespace vesper::ui
