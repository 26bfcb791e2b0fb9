#include "ui/DiscTextLimit.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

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

std::optional<EditRefusal> CheckEdit(const QString& before, const QString& after, std::size_t maxBytes, CodePage page) {
  const DiscTextSize was = MeasureDiscText(before, page);
  const DiscTextSize now = MeasureDiscText(after, page);
  if (now.unwritable > was.unwritable) return EditRefusal::NotInCodePage;
  if (now.bytes <= maxBytes || now.bytes <= was.bytes) return std::nullopt;
  return EditRefusal::TooLong;
}

QString RefusalHint(EditRefusal why, std::size_t maxBytes, CodePage page) {
  if (why == EditRefusal::TooLong) return QStringLiteral("不能输入: 最多 %1 字节.").arg(maxBytes);
  const QString pageName = page == CodePage::ShiftJis ? QStringLiteral("Shift-JIS") : QStringLiteral("Windows-1252");
  return QStringLiteral("不能输入: 光盘的代码页 (%1) 没有这个字符.").arg(pageName);
}

DiscTextValidator::DiscTextValidator(QLineEdit* edit, std::size_t maxBytes, std::function<CodePage()> page)
    : QValidator(edit), last_(edit->text()), maxBytes_(maxBytes), page_(std::move(page)) {
  connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { last_ = text; });
}

QValidator::State DiscTextValidator::validate(QString& input, int&) const {
  return EditFits(last_, input, maxBytes_, page_()) ? Acceptable : Invalid;
}

namespace {

class RefusedInputWatcher : public QObject {
 public:
  RefusedInputWatcher(QLineEdit* edit, std::function<void(const QString&)> refused)
      : QObject(edit), edit_(edit), refused_(std::move(refused)) {
    edit->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != edit_ || edit_->isReadOnly()) return false;
    QString typed;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Paste)) {
        typed = QApplication::clipboard()->text();
      } else if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                 !key->text().isEmpty() && key->text().at(0).isPrint()) {
        typed = key->text();
      }
    } else if (event->type() == QEvent::InputMethod) {
      typed = static_cast<QInputMethodEvent*>(event)->commitString();
    }
    if (typed.isEmpty()) return false;

    // Let the box handle the input first, then see whether it took it.
    QString wanted = edit_->text();
    const int from = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
    wanted.replace(from, static_cast<int>(edit_->selectedText().size()), typed);
    const QString before = edit_->text();
    const bool handled = edit_->event(event);
    if (edit_->text() == before && wanted != before) refused_(wanted);
    return handled;
  }

 private:
  QLineEdit* edit_;
  std::function<void(const QString&)> refused_;
};

}  // namespace

void WatchRefusedInput(QLineEdit* edit, std::function<void(const QString& wanted)> refused) {
  new RefusedInputWatcher(edit, std::move(refused));
}

}  // namespace vesper::ui
