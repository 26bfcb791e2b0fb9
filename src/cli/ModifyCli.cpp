#include "cli/ModifyCli.h"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "cli/CliPort.h"
#include "cli/ImageAccess.h"
#include "commands/RenameCommand.h"
#include "commands/ReplaceCommands.h"
#include "commands/Session.h"
#include "commands/StructureCommands.h"
#include "commands/WipeCommand.h"
#include "core/Toc.h"

namespace vesper::cli {

namespace {

using commands::SelectedNode;
using commands::Session;

bool OpenForUpdate(const std::string& image, CliPort& port, Session& session) {
  auto iso = OpenImage(image, OpenMode::ReadWrite, port);
  if (!iso) return false;
  session.Iso = std::move(iso);
  session.IsoOpen = true;
  return true;
}

// The entry a disc path names, as the tree would show it selected; "/" is the root.
std::optional<SelectedNode> FindNode(GCISO& iso, std::string_view discPath) {
  if (discPath.find_first_not_of('/') == std::string_view::npos) return SelectedNode{commands::kRootCaption, 0};
  const CodePage page = iso.GetCodePage();
  const auto raw = EncodeDiscText(discPath, page);
  if (!raw) return std::nullopt;
  const Toc toc = Toc::Read(iso);
  const auto index = toc.FindByPath(*raw);
  if (!index) return std::nullopt;
  return SelectedNode{DecodeDiscText(toc.Name(*index), page), *index};
}

std::optional<SelectedNode> FindNodeOrSay(GCISO& iso, const std::string& discPath) {
  auto node = FindNode(iso, discPath);
  if (!node) std::cerr << "vesper-cli: no entry " << discPath << " in the image\n";
  return node;
}

int ExitCode(const CliPort& port) { return port.Failed() ? 1 : 0; }

}  // namespace

int RunReplace(const std::string& image, const std::string& discPath, const std::string& hostFile,
               LengthChoice length, bool relocate, bool grow) {
  CliPort port;
  port.progressInBytes = true;
  port.answer = length == LengthChoice::Update ? Answer::Yes : length == LengthChoice::Keep ? Answer::No : Answer::Ask;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  const auto node = FindNodeOrSay(*session.Iso, discPath);
  if (!node) return 1;
  port.filePaths.push_back(hostFile);
  const auto result = commands::ReplaceFile1Click(port, session, node, {grow, relocate});
  // A moved file is a success after the refusal lines of the plain replacement.
  return result.changed ? 0 : ExitCode(port);
}

int RunAdd(const std::string& image, const std::string& discFolder, const std::string& hostPath, bool grow) {
  CliPort port;
  port.progressInBytes = true;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  const auto node = FindNodeOrSay(*session.Iso, discFolder);
  if (!node) return 1;
  const Toc toc = Toc::Read(*session.Iso);
  if (node->absoluteIndex != 0 && !toc.Entry(node->absoluteIndex).IsFolder()) {
    std::cerr << "vesper-cli: " << discFolder << " is not a folder\n";
    return 1;
  }
  const auto result = commands::AddHostPath(port, session, node->absoluteIndex, hostPath, {grow, {}});
  return result.changed && !port.Failed() ? 0 : 1;
}

int RunDelete(const std::string& image, const std::string& discPath, bool yes) {
  CliPort port;
  if (!yes && isatty(STDIN_FILENO) != 1) {
    std::cerr << "vesper-cli: delete removes " << discPath
              << " from the table; without a terminal to ask on, pass --yes to run it\n";
    return 1;
  }
  port.answer = yes ? Answer::Yes : Answer::Ask;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  const auto node = FindNodeOrSay(*session.Iso, discPath);
  if (!node) return 1;
  if (!yes && node->absoluteIndex != 0 && commands::DeletesBanner(Toc::Read(*session.Iso), node->absoluteIndex)) {
    std::cerr << "vesper-cli: " << discPath << " is or holds the banner (opening.bnr); pass --yes to delete it\n";
    return 1;
  }
  const auto result = commands::Delete1Click(port, session, node);
  return result.changed && !port.Failed() ? 0 : 1;
}

int RunReplaceDol(const std::string& image, const std::string& hostFile) {
  CliPort port;
  port.progressInBytes = true;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  port.filePaths.push_back(hostFile);
  commands::ReplaceDOL1Click(port, session);
  return ExitCode(port);
}

int RunReplaceApploader(const std::string& image, const std::string& hostFile) {
  CliPort port;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  port.filePaths.push_back(hostFile);
  commands::ReplaceApploader1Click(port, session);
  return ExitCode(port);
}

int RunRename(const std::string& image, const std::string& discPath, const std::string& newName) {
  CliPort port;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  const auto node = FindNodeOrSay(*session.Iso, discPath);
  if (!node) return 1;
  const auto caption = commands::Rename1Click(
      port, session, node,
      [&](GCISO& iso, const commands::RenameRequest& request) { return commands::ApplyRename(iso, request, newName); });
  return caption && !port.Failed() ? 0 : 1;
}

int RunWipe(const std::string& image, bool yes) {
  CliPort port;
  if (!yes && isatty(STDIN_FILENO) != 1) {
    std::cerr << "vesper-cli: wipe overwrites every stretch that no file uses with zeros; "
                 "without a terminal to ask on, pass --yes to run it\n";
    return 1;
  }
  port.answer = yes ? Answer::Yes : Answer::Ask;
  port.progressInBytes = true;
  Session session;
  if (!OpenForUpdate(image, port, session)) return 1;
  const auto result = commands::WipegarbagebytesinISO1Click(port, session);
  return result.completed && !port.Failed() ? 0 : 1;
}

}  // namespace vesper::cli
