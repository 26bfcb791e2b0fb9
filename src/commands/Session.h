#pragma once
// What the window keeps between commands: the open image and the shared dialogs. The window
// owns one Session; vesper-cli makes one per run; tests make their own.

#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>

#include "commands/FileDialog.h"
#include "core/Banner.h"
#include "core/GCISO.h"

namespace vesper::commands {

struct Session {
  std::unique_ptr<GCISO> Iso;  // meaningful only while IsoOpen
  bool IsoOpen = false;
  bool BannerLoaded = false;
  BannerImage BannerPixels{};
  // The banner panel's pen colour for the blank picture's outline (0xAARRGGBB): black until an
  // icon has been drawn, then the colour of its last pixel. It outlives the image.
  std::uint32_t BlankOutline = 0xFF000000u;
  FileDialog OpenDialog1 = FileDialog::MakeOpenDialog();
  FileDialog SaveDialog1 = FileDialog::MakeSaveDialog();
  // The save dialog of the commands of ours that write a new image; SaveDialog1 stays as the
  // classic commands leave it.
  FileDialog ImageSaveDialog = FileDialog::MakeImageSaveDialog();
  // The DAT file that "校验 ISO..." matches against (empty: none), and the dialog that picks it.
  std::string DatFileName;
  FileDialog DatDialog1 = FileDialog::MakeDatDialog();
  // The folder "校验目录..." looked at last, and where its table was saved.
  std::string ScanFolder;
  FileDialog CsvDialog = FileDialog::MakeCsvDialog();
};

// The tree node a command acts on: its caption (UTF-8, as shown) and its absolute index.
struct SelectedNode {
  std::string caption;
  std::size_t absoluteIndex = 0;
};

inline constexpr const char* kRootCaption = "GCMRoot";

}  // namespace vesper::commands
