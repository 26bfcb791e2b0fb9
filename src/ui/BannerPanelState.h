#pragma once
// What the banner panel of the main window remembers between its events.

#include <QString>

#include <array>

namespace vesper::ui {

struct BannerPanelState {
  // Each text box's text as the program last filled it or saved it (short name, long name,
  // maker, comment): a box that still shows it writes back its bytes unchanged.
  std::array<QString, 4> shown;
  // The comment box's last text within its limit, restored when an edit does not fit.
  QString acceptedComment;
  // True while the program itself fills the boxes.
  bool filling = false;
};

}  // namespace vesper::ui
