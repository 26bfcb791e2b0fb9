#pragma once
// Length limits of the banner's text boxes and the rename box, counted in bytes of the disc's
// code page (a box's own maximum length counts characters, which is not the same for
// Shift-JIS), and the hint that tells the user why a typed character was refused.

#include <QLineEdit>
#include <QString>
#include <QValidator>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/DiscText.h"

namespace vesper::ui {

struct DiscTextSize {
  std::size_t bytes = 0;        // of the characters the code page has
  std::size_t unwritable = 0;   // characters it has not (they cannot be saved)
};

// How a box's text measures on the disc.
DiscTextSize MeasureDiscText(const QString& text, CodePage page);

enum class EditRefusal {
  NotInCodePage,  // brings in a character the disc's code page has not
  TooLong,        // grows the text past the field's byte limit
};

// Why an edit from `before` to `after` may not stand, if it may not: it may not bring in a
// character the code page has not, nor grow the text past maxBytes (a text already too long
// may still shrink).
std::optional<EditRefusal> CheckEdit(const QString& before, const QString& after, std::size_t maxBytes, CodePage page);
inline bool EditFits(const QString& before, const QString& after, std::size_t maxBytes, CodePage page) {
  return !CheckEdit(before, after, maxBytes, page);
}

// The short hint shown beside a box that refused a character.
QString RefusalHint(EditRefusal why, std::size_t maxBytes, CodePage page);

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

// Watches a line edit for typed, pasted or composed text that the box did not take (its
// validator or its maximum length refused it) and calls refused with the text the user meant
// to have. The box itself still decides; this only tells the user.
void WatchRefusedInput(QLineEdit* edit, std::function<void(const QString& wanted)> refused);

}  // namespace vesper::ui
