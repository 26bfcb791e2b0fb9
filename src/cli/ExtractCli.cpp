#include "cli/ExtractCli.h"

#include <filesystem>
#include <iostream>

#include "cli/ImageAccess.h"
#include "commands/ExtractAll.h"
#include "commands/ExtractCommands.h"
#include "commands/HostOutput.h"
#include "core/Toc.h"

namespace vesper::cli {

namespace {

// A session over the image opened read-only, as the commands expect it.
std::optional<commands::Session> OpenSession(const std::string& image, CliPort& port) {
  auto iso = OpenImage(image, OpenMode::ReadOnly, port);
  if (!iso) return std::nullopt;
  commands::Session session;
  session.Iso = std::move(iso);
  session.IsoOpen = true;
  return session;
}

int ExitCode(const CliPort& port, bool ok) { return ok && !port.Failed() ? 0 : 1; }

// The entry that a path from the root names, compared byte for byte in the disc's code page.
std::optional<commands::SelectedNode> FindEntry(GCISO& iso, const std::string& discPath) {
  const CodePage page = iso.GetCodePage();
  const std::optional<std::string> raw = EncodeDiscText(discPath, page);
  if (!raw) return std::nullopt;
  const Toc toc = Toc::Read(iso);
  const std::optional<std::size_t> index = toc.FindByPath(*raw);
  if (!index) return std::nullopt;
  return commands::SelectedNode{DecodeDiscText(toc.Name(*index), page), *index};
}

}  // namespace

int RunExtract(const std::string& image, const std::string& discPath, const std::optional<std::string>& out) {
  CliPort port;
  auto session = OpenSession(image, port);
  if (!session) return 1;
  const auto node = FindEntry(*session->Iso, discPath);
  if (!node) {
    std::cerr << "vesper-cli: " << image << ": no entry \"" << discPath << "\"\n";
    return 1;
  }
  if (!out && !commands::IsSafeComponent(node->caption)) {
    std::cerr << "vesper-cli: the entry's name \"" << node->caption << "\" cannot be a file name here; give -o OUT\n";
    return 1;
  }
  port.filePaths.push_back(out.value_or(node->caption));
  return ExitCode(port, commands::ExtractSelectedFile(port, *session, node));
}

int RunExtractArea(SystemArea area, const std::string& image, const std::string& out) {
  CliPort port;
  auto session = OpenSession(image, port);
  if (!session) return 1;
  port.filePaths.push_back(out);
  constexpr auto kAsGiven = commands::ExtensionRule::AsChosen;
  bool ok = false;
  switch (area) {
    case SystemArea::Dol:
      ok = commands::ExtractDol(port, *session, kAsGiven);
      break;
    case SystemArea::Toc:
      ok = commands::ExtractToc(port, *session, kAsGiven);
      break;
    case SystemArea::Apploader:
      ok = commands::ExtractApploader(port, *session, kAsGiven);
      break;
  }
  return ExitCode(port, ok);
}

int RunExtractAll(const std::string& image, const std::string& target, bool systemData) {
  CliPort port;
  port.progressInBytes = true;
  auto session = OpenSession(image, port);
  if (!session) return 1;
  std::error_code ignored;  // a target that cannot be made shows when "root" cannot be
  std::filesystem::create_directories(target, ignored);
  commands::ExtractAllTarget folder{true, target};
  commands::ExtractAllOptions options;
  options.systemData = systemData;
  options.progress = commands::ProgressUnit::Bytes;
  const auto result = commands::StartExtractAll(port, *session->Iso, folder, options);
  port.FinishProgress();
  return ExitCode(port, result && result->Ok());
}

}  // namespace vesper::cli
