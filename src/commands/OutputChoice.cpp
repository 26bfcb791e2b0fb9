#include "commands/OutputChoice.h"

#include <filesystem>

namespace vesper::commands {

std::optional<ChosenOutput> ChooseNewFile(Port& port, FileDialog& dialog) {
  while (port.RunFileDialog(dialog)) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(dialog.fileName, ec);
    if (ec || !std::filesystem::exists(status)) return ChosenOutput{dialog.fileName, false};
    const std::string question = std::string(kReplaceExistingQuestion) + "\n" + dialog.fileName;
    if (port.AskYesNo(question, QuestionKind::Warning, DefaultAnswer::No)) return ChosenOutput{dialog.fileName, true};
  }
  return std::nullopt;
}

}  // namespace vesper::commands
