// TForm1: saving a file, a system area or the whole tree to the host.

#include "commands/ExtractAll.h"
#include "commands/ExtractCommands.h"
#include "ui/CommandGuard.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"

void TForm1::Test1Click() {
  vesper::ui::CommandGuard guard(*this, port_, vesper::commands::LockKind::Shared, vesper::ui::GuardScope::Node);
  if (!guard.Start()) return;
  vesper::commands::ExtractSelectedFile(guard, session_, SelectedNode());
  guard.Finish();
}

void TForm1::ExtractDOL1Click() {
  vesper::ui::CommandGuard guard(*this, port_, vesper::commands::LockKind::Shared, vesper::ui::GuardScope::Image);
  if (!guard.Start()) return;
  vesper::commands::ExtractDol(guard, session_);
  guard.Finish();
}

void TForm1::ExtractTOC1Click() {
  vesper::ui::CommandGuard guard(*this, port_, vesper::commands::LockKind::Shared, vesper::ui::GuardScope::Image);
  if (!guard.Start()) return;
  vesper::commands::ExtractToc(guard, session_);
  guard.Finish();
}

void TForm1::ExtractApploader1Click() {
  vesper::ui::CommandGuard guard(*this, port_, vesper::commands::LockKind::Shared, vesper::ui::GuardScope::Image);
  if (!guard.Start()) return;
  vesper::commands::ExtractApploader(guard, session_);
  guard.Finish();
}

void TForm1::ExtractISO1Click() {
  if (!vesper::commands::MayExtractAll(port_, session_)) return;
  if (!Form3) Form3 = new TForm3(this);
  Form3->exec();
}
