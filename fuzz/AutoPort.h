#pragma once
// A Port that needs no one: every question is answered Yes, file dialogs take the paths queued
// for them (and are cancelled when none is left), the folder dialog gives one fixed folder.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "commands/Port.h"

namespace vesper::fuzz {

class AutoPort : public commands::Port {
 public:
  std::deque<std::string> filePaths;
  std::string folder;
  std::vector<std::string> lines;

  void Log(const std::string& line) override { lines.push_back(line); }
  void Beep() override {}
  void ShowMessage(const std::string&) override {}
  bool AskYesNo(const std::string&, commands::QuestionKind, commands::DefaultAnswer = commands::DefaultAnswer::Yes) override {
    return true;
  }
  bool RunFileDialog(commands::FileDialog& dialog) override {
    if (filePaths.empty()) return false;
    dialog.fileName = filePaths.front();
    filePaths.pop_front();
    return true;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override { return folder; }
};

}  // namespace vesper::fuzz
