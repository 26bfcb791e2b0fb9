// TForm1: changing the image in place (replace, rename, wipe), and checking it.

#include "commands/BuildImage.h"
#include "commands/ImageProblems.h"
#include "commands/RenameCommand.h"
#include "commands/ReplaceCommands.h"
#include "commands/StructureCommands.h"
#include "commands/WipeCommand.h"
#include "ui/ProgressDialogPort.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"

void TForm1::ReplaceFile1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  const auto result = vesper::commands::ReplaceFile1Click(port_, session_, SelectedNode());
  ShowStructureChange(result.changed, result.selectPath);
}

void TForm1::ReplaceDOL1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  vesper::commands::ReplaceDOL1Click(port_, session_);
}

void TForm1::ReplaceApploader1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  vesper::commands::ReplaceApploader1Click(port_, session_);
}

void TForm1::AddFile1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  const auto result = vesper::commands::AddFile1Click(port_, session_, SelectedNode());
  ShowStructureChange(result.changed, result.selectPath);
}

void TForm1::AddFolder1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  const auto result = vesper::commands::AddFolder1Click(port_, session_, SelectedNode());
  ShowStructureChange(result.changed, result.selectPath);
}

void TForm1::Delete1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  const auto result = vesper::commands::Delete1Click(port_, session_, SelectedNode());
  ShowStructureChange(result.changed, result.selectPath);
}

void TForm1::ShowStructureChange(bool changed, const std::string& selectPath) {
  if (!changed || !session_.IsoOpen) return;
  BuildTree();
  const vesper::Toc toc = vesper::Toc::Read(*session_.Iso);
  const std::size_t node = selectPath.empty() ? 0 : toc.FindByPath(selectPath).value_or(0);
  if (node >= treeModel_->NodeCount()) return;
  const QModelIndex index = treeModel_->IndexOf(node);
  TreeView1->setCurrentIndex(index);
  TreeView1->scrollTo(index);
}

void TForm1::Rename1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  const auto request = vesper::commands::PrepareRename(port_, session_, SelectedNode());
  if (!request) return;
  if (!Form4) Form4 = new TForm4(this);
  Form4->Iso = session_.Iso.get();
  Form4->EntryName = QString::fromStdString(request->entryName);
  Form4->NamePosition = request->namePosition;
  Form4->Request = *request;
  Form4->exec();
  const vesper::commands::RenameOutcome outcome = Form4->Cancelled ? vesper::commands::RenameOutcome{} : Form4->Outcome;
  if (const auto caption = vesper::commands::FinishRename(port_, outcome)) {
    SetNodeCaption(request->index, QString::fromStdString(*caption));
  }
}

void TForm1::WipegarbagebytesinISO1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Exclusive);
  if (!lock) return;
  vesper::ui::ProgressDialogPort progress(this, port_, "清除 ISO 垃圾信息...", "WipeProgress");
  vesper::commands::WipegarbagebytesinISO1Click(progress, session_);
}

void TForm1::BuildISO1Click() {
  std::optional<std::string> image;
  {
    vesper::ui::ProgressDialogPort progress(this, port_, "从目录建立 ISO...", "BuildProgress");
    image = vesper::commands::BuildIsoFromFolder(progress, session_.SaveDialog1, buildFolder_);
  }
  if (!image) return;
  if (session_.IsoOpen) CloseGCIso1Click();
  OpenImageFromArgument(QString::fromStdString(*image));
}

void TForm1::CheckISO1Click() { vesper::commands::CheckISO1Click(port_, session_); }
