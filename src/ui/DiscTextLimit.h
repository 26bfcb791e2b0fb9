#pragma once
// Length limits of the banner's text boxes, counted in bytes of the disc's code page (a box's
// own maximum length counts characters, which is not the same for Shift-JIS).

#include <QLineEdit>
#include <QString>
#include <QValidator>

#include <cstddef>
#include <functional>

#include "core/DiscText.h"

namespace vesper::ui {

struct DiscTextSize {
  std::size_t bytes = 0;        // of the characters the code page has
  std::size_t unwritable = 0;   // characters it has not (they cannot be saved)
};

// How a box's text measures on the disc.
DiscTextSize MeasureDiscText(const QString& text, CodePage page);

// Whether an edit from `before` to `after` may stand: it may not bring in a character the code
// page has not, nor grow the text past maxBytes (a text already too long may still shrink).
bool EditFits(const QString& before, const QString& after, std::size_t maxBytes, CodePage page);

// Refuses an edit of a line edit that EditFits does not allow. The text before the edit is the
// box's last text (the line edit has already taken the new one when it asks).
class DiscTextValidator : public QValidator {
 public:
  DiscTextValidator(QLineEdit* edit, std::size_t maxBytes, std::function<CodePage()> page);
  State validate(QString& input, int& pos) const override;

 private:
  QString last_;
  std::size_t maxBytes_;
  std::function<CodePage()> page_;
};

}  // namespace vesper::ui
