#pragma once
// Choosing the new file that a command of ours writes (an image built from a folder, and the
// conversions and exports to come): the save dialog, then, when the chosen file exists, the
// question whether to replace it. The classic export commands keep their own dialog, which
// never asks.

#include <optional>
#include <string>

#include "commands/FileDialog.h"
#include "commands/Port.h"

namespace vesper::commands {

inline constexpr const char* kReplaceExistingQuestion = "文件已经存在. 替换它吗?";

struct ChosenOutput {
  std::string path;
  // The file existed and the user agreed to replace it. Without that agreement a command must
  // refuse a file that appears under the name after the question.
  bool replace = false;
};

// Runs dialog; a chosen file that exists (anything under that name, a link included) brings up
// kReplaceExistingQuestion with the path, No by default. No shows the dialog again, so another
// name can be picked; cancelling the dialog gives nullopt.
std::optional<ChosenOutput> ChooseNewFile(Port& port, FileDialog& dialog);

}  // namespace vesper::commands
