#pragma once
// The window's shared open and save dialogs: each keeps its title, filter index and file name
// between uses; a command sets what it needs and leaves the rest as the last use left it.

#include <string>
#include <vector>

namespace vesper::commands {

struct FileFilter {
  std::string caption;  // "DOL-文件"
  std::string pattern;  // "*.dol"
};

struct FileDialog {
  enum class Kind { Open, Save };

  Kind kind = Kind::Open;
  std::string title;
  std::vector<FileFilter> filters;
  int filterIndex = 1;  // counts from 1
  std::string fileName;

  // Parses "Caption|pattern|Caption|pattern".
  static std::vector<FileFilter> ParseFilter(const std::string& filter);
  static FileDialog MakeOpenDialog();  // OpenDialog1
  static FileDialog MakeSaveDialog();  // SaveDialog1
  // Where a command of ours saves a new image: "GC-Iso" first, then "所有文件".
  static FileDialog MakeImageSaveDialog();
  static FileDialog MakeDatDialog();   // the DAT file of "校验 ISO..."
  static FileDialog MakeCsvDialog();   // where "导出 CSV..." of "校验目录..." saves the table
};

// Replaces the extension of a chosen name: the part from the last '.' of the final component
// (after the last '/', '\' and ':') on; a final component without a dot gets ext appended.
std::string ChangeFileExt(const std::string& name, const std::string& ext);

}  // namespace vesper::commands
