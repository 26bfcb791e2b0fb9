#include "ui/DiscTextLimit.h"

namespace vesper::ui {

DiscTextSize MeasureDiscText(const QString& text, CodePage page) {
  DiscTextSize size;
  for (const char32_t c : text.toUcs4()) {
    const auto bytes = EncodeDiscText(QString::fromUcs4(&c, 1).toStdString(), page);
    if (bytes) {
      size.bytes += bytes->size();
    } else {
      ++size.unwritable;
    }
  }
  return size;
}

bool EditFits(const QString& before, const QString& after, std::size_t maxBytes, CodePage page) {
  const DiscTextSize was = MeasureDiscText(before, page);
  const DiscTextSize now = MeasureDiscText(after, page);
  if (now.unwritable > was.unwritable) return false;
  return now.bytes <= maxBytes || now.bytes <= was.bytes;
}

DiscTextValidator::DiscTextValidator(QLineEdit* edit, std::size_t maxBytes, std::function<CodePage()> page)
    : QValidator(edit), last_(edit->text()), maxBytes_(maxBytes), page_(std::move(page)) {
  connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { last_ = text; });
}

QValidator::State DiscTextValidator::validate(QString& input, int&) const {
  return EditFits(last_, input, maxBytes_, page_()) ? Acceptable : Invalid;
}

}  // namespace vesper::ui
