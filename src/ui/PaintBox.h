#pragma once
// A fixed-size drawing area whose owner paints it (the banner icon, PaintBox1): OnPaint runs
// inside the paint event, where a QPainter may be opened on the box.

#include <QWidget>

#include <functional>

namespace vesper::ui {

class PaintBox : public QWidget {
  Q_OBJECT

 public:
  PaintBox(int width, int height, QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(width, height); }

  std::function<void()> OnPaint;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (OnPaint) OnPaint();
  }
};

}  // namespace vesper::ui
