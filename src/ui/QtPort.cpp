#include "ui/QtPort.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace vesper::ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const QString kBoxTitle = QStringLiteral("Vesper");

}  // namespace

QtPort::QtPort(QWidget* parent, std::function<void(const QString&)> log) : parent_(parent), log_(std::move(log)) {}

void QtPort::Log(const std::string& line) {
  if (log_) log_(Q(line));
}

void QtPort::Beep() { QApplication::beep(); }

void QtPort::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, kBoxTitle, Q(text), QMessageBox::Ok, parent_);
  box.exec();
}

bool QtPort::AskYesNo(const std::string& text, commands::QuestionKind kind) {
  const auto icon = kind == commands::QuestionKind::Warning ? QMessageBox::Warning : QMessageBox::Information;
  QMessageBox box(icon, kBoxTitle, Q(text), QMessageBox::Yes | QMessageBox::No, parent_);
  return box.exec() == QMessageBox::Yes;
}

QString QtPort::NameFilter(const commands::FileFilter& filter) {
  const QString pattern = filter.pattern == "*.*" ? QStringLiteral("*") : Q(filter.pattern);
  return Q(filter.caption) + " (" + pattern + ")";
}

bool QtPort::RunFileDialog(commands::FileDialog& dialog) {
  QFileDialog box(parent_, Q(dialog.title));
  const bool save = dialog.kind == commands::FileDialog::Kind::Save;
  box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Like the classic dialogs: no overwrite prompt, and a typed name need not exist yet.
  box.setFileMode(QFileDialog::AnyFile);
  box.setOption(QFileDialog::DontConfirmOverwrite);

  QStringList filters;
  for (const auto& f : dialog.filters) filters << NameFilter(f);
  box.setNameFilters(filters);
  if (dialog.filterIndex >= 1 && dialog.filterIndex <= filters.size()) box.selectNameFilter(filters[dialog.filterIndex - 1]);
  if (!dialog.fileName.empty()) box.selectFile(Q(dialog.fileName));

  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  dialog.fileName = box.selectedFiles().first().toStdString();
  const auto chosen = filters.indexOf(box.selectedNameFilter());
  if (chosen >= 0) dialog.filterIndex = static_cast<int>(chosen) + 1;
  return true;
}

std::optional<std::string> QtPort::ChooseFolder(const std::string& title, const std::string& start) {
  // Qt's own folder dialog offers a button that creates a new folder.
  const QString folder = QFileDialog::getExistingDirectory(parent_, Q(title), Q(start), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

}  // namespace vesper::ui
