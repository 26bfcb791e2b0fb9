#include "commands/ImageCommands.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/Layout.h"
#include "commands/ModifyTexts.h"

namespace vesper::commands {

namespace {

bool RefuseWhileOpen(Port& port, const Session& session) {
  if (!session.IsoOpen) return false;
  port.Refuse("错误: 先关闭其它 GC-Iso!");
  return true;
}

void SetUpOpenDialog(Session& session) {
  session.OpenDialog1.title = kOpenDialogTitle;
  session.OpenDialog1.filterIndex = kOpenDialogFilterIndex;
}

// Opens the chosen file for update and logs the outcome.
bool OpenChosen(Port& port, Session& session) {
  const std::string& fileName = session.OpenDialog1.fileName;
  session.Iso = std::make_unique<GCISO>();
  if (session.Iso->Open(fileName, OpenMode::ReadWrite)) {
    port.Log("文件" + fileName + " 打开.");
    session.IsoOpen = true;
    // Opened all the same, as any file is; the line says why its fields will make no sense.
    if (static_cast<std::uint32_t>(session.Iso->ReadU32At(layout::kDiscMagicField)) != layout::kDiscMagic) {
      port.Log(kNotGameCubeLine);
    }
    return true;
  }
  port.Refuse(texts::CannotOpen(fileName));
  session.Iso.reset();
  return false;
}

std::string FullPath(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? path : full.lexically_normal().string();
}

}  // namespace

bool OpenGCIso(Port& port, Session& session) {
  if (RefuseWhileOpen(port, session)) return false;
  SetUpOpenDialog(session);
  if (!port.RunFileDialog(session.OpenDialog1)) return false;
  return OpenChosen(port, session);
}

bool OpenGCIsoPath(Port& port, Session& session, const std::string& path) {
  if (RefuseWhileOpen(port, session)) return false;
  SetUpOpenDialog(session);
  session.OpenDialog1.fileName = FullPath(path);
  return OpenChosen(port, session);
}

bool CloseGCIso(Port& port, Session& session, const std::function<void()>& clearPanels) {
  if (!session.IsoOpen) return false;
  if (clearPanels) clearPanels();
  port.Log("GC-Iso 已经关闭.");
  session.Iso.reset();
  session.IsoOpen = false;
  session.BannerLoaded = false;  // the window's clear step has done so already
  return true;
}

void ReportDamagedToc(Port& port, const Toc& toc) {
  if (!toc.Damaged()) return;
  port.Refuse(kDamagedTocLine);
}

bool ConfirmExit(Port& port) { return port.AskYesNo("退出 Vesper?", QuestionKind::Warning); }

void CreateKdx(Port& port) { port.ShowMessage("立即输出.."); }

}  // namespace vesper::commands
