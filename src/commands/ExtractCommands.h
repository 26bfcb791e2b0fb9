#pragma once
// The single extraction commands of the main window: the file selected in the tree, the DOL,
// the TOC and the apploader, each saved as one host file through SaveDialog1.

#include <optional>

#include "commands/Port.h"
#include "commands/Session.h"

namespace vesper::commands {

// Whether the system-area commands force their extension onto the chosen name (the window) or
// write the name as given (vesper-cli).
enum class ExtensionRule { Force, AsChosen };

// "提取文件..." of the tree's context menu; node is the tree's selected node, if any.
// Each command returns true when its file was written completely.
bool ExtractSelectedFile(Port& port, Session& session, const std::optional<SelectedNode>& node);

// "提取 DOL...", "提取 TOC...", "提取 Apploader..." of the menu "工具(&T)".
bool ExtractDol(Port& port, Session& session, ExtensionRule rule = ExtensionRule::Force);
bool ExtractToc(Port& port, Session& session, ExtensionRule rule = ExtensionRule::Force);
bool ExtractApploader(Port& port, Session& session, ExtensionRule rule = ExtensionRule::Force);

}  // namespace vesper::commands
