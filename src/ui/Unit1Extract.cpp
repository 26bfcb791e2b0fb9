// TForm1: saving a file, a system area or the whole tree to the host.

#include "commands/ExtractAll.h"
#include "commands/ExtractCommands.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"

void TForm1::Test1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Shared);
  if (!lock) return;
  vesper::commands::ExtractSelectedFile(port_, session_, SelectedNode());
}

void TForm1::ExtractDOL1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Shared);
  if (!lock) return;
  vesper::commands::ExtractDol(port_, session_);
}

void TForm1::ExtractTOC1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Shared);
  if (!lock) return;
  vesper::commands::ExtractToc(port_, session_);
}

void TForm1::ExtractApploader1Click() {
  const auto lock = LockImageFor(vesper::commands::LockKind::Shared);
  if (!lock) return;
  vesper::commands::ExtractApploader(port_, session_);
}

void TForm1::ExtractISO1Click() {
  if (!vesper::commands::MayExtractAll(port_, session_)) return;
  if (!Form3) Form3 = new TForm3(this);
  Form3->exec();
}
