#include "ui/CommandGuard.h"

#include "ui/Unit1.h"

namespace vesper::ui {

using commands::TableSnapshot;
using commands::TakeTableSnapshot;

CommandGuard::CommandGuard(TForm1& form, commands::Port& inner, commands::LockKind kind, GuardScope scope)
    : form_(form), inner_(inner), kind_(kind), scope_(scope) {}

bool CommandGuard::ImageOpen() const { return form_.IsoOpen() && form_.GetIso(); }

bool CommandGuard::Start() {
  auto taken = form_.LockImageFor(kind_);
  if (!taken) return false;
  lock_.emplace(std::move(*taken));
  if (!ImageOpen()) return true;  // the command refuses on its own
  expected_ = TakeTableSnapshot(*form_.GetIso());
  if (expected_ == form_.TreeTable()) return true;
  if (scope_ == GuardScope::Node) {
    stopped_ = true;
    form_.ReportChangedTable();
    return false;
  }
  inner_.Log(commands::kTableReloadedLine);
  form_.ReloadTree();
  return true;
}

void CommandGuard::Release() {
  if (!lock_ || !ImageOpen()) return;
  // What the command wrote is in the file already: the image's writer writes straight to it.
  expected_ = TakeTableSnapshot(*form_.GetIso());
  lock_.reset();
}

bool CommandGuard::Retake() {
  if (stopped_) return false;
  if (lock_ || !ImageOpen()) return true;
  auto taken = form_.LockImageFor(kind_);
  if (!taken) {
    stopped_ = true;
    return false;
  }
  lock_.emplace(std::move(*taken));
  if (TakeTableSnapshot(*form_.GetIso()) == expected_) return true;
  stopped_ = true;
  form_.ReportChangedTable();
  return false;
}

void CommandGuard::Finish(bool structureChanged, const std::string& selectPath) {
  if (stopped_ || !lock_ || !ImageOpen()) return;
  if (structureChanged) {
    form_.ReloadTree(selectPath);
    return;
  }
  TableSnapshot now = TakeTableSnapshot(*form_.GetIso());
  // Held since the last check: a change is the command's own, which the tree already shows.
  if (!(now == form_.TreeTable())) form_.SetTreeTable(std::move(now));
}

void CommandGuard::ShowMessage(const std::string& text) {
  Release();
  inner_.ShowMessage(text);
  Retake();
}

bool CommandGuard::AskYesNo(const std::string& text, commands::QuestionKind kind, commands::DefaultAnswer byDefault) {
  if (stopped_) return false;
  Release();
  const bool yes = inner_.AskYesNo(text, kind, byDefault);
  return Retake() && yes;
}

bool CommandGuard::RunFileDialog(commands::FileDialog& dialog) {
  if (stopped_) return false;
  Release();
  const bool chosen = inner_.RunFileDialog(dialog);
  return Retake() && chosen;
}

std::optional<std::string> CommandGuard::ChooseFolder(const std::string& title, const std::string& start) {
  if (stopped_) return std::nullopt;
  Release();
  auto chosen = inner_.ChooseFolder(title, start);
  if (!Retake()) return std::nullopt;
  return chosen;
}

}  // namespace vesper::ui
