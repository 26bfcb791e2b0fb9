/*
 * Builds the starting state of each shared dialog and edits chosen names. The order inside a
 * filter string matters, because commands select a filter by its position, counted from 1.
 */
#include "commands/FileDialog.h"

namespace vesper::commands {

std::vector<FileFilter> FileDialog::ParseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  // With <=, a trailing '|' still yields an empty last part. For "A|b" the parts start at 0 and 2,
  // then start becomes 4 and the loop ends.
  while (start <= filter.size()) {
    auto bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FileFilter> out;
  // A caption left without a pattern is dropped: "A|b|C" gives one filter.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
  return out;
}

FileDialog FileDialog::MakeOpenDialog() {
  FileDialog d;
  d.kind = Kind::Open;
  d.filters = ParseFilter("GC-Iso|*.gcm|所有文件|*.*|DOL-文件|*.dol|LDR-文件|*.ldr");
  return d;
}

FileDialog FileDialog::MakeSaveDialog() {
  FileDialog d;
  d.kind = Kind::Save;
  d.filters = ParseFilter(
      "DOL-文件|*.dol|TOC-文件|*.toc|BNR-文件|*.bnr|LDR-文件|*.ldr|所有文件|*.*|BMP-文件|*.bmp");
  return d;
}

FileDialog FileDialog::MakeImageSaveDialog() {
  FileDialog d;
  d.kind = Kind::Save;
  d.filters = ParseFilter("GC-Iso|*.gcm|所有文件|*.*");
  return d;
}

FileDialog FileDialog::MakeDatDialog() {
  FileDialog d;
  d.kind = Kind::Open;
  d.title = "选择 DAT 文件";
  d.filters = ParseFilter("DAT-文件|*.dat *.xml|所有文件|*.*");
  return d;
}

FileDialog FileDialog::MakeCsvDialog() {
  FileDialog d;
  d.kind = Kind::Save;
  d.title = "导出 CSV";
  d.filters = ParseFilter("CSV-文件|*.csv|所有文件|*.*");
  return d;
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const auto dot = name.find_last_of('.');
  const auto sep = name.find_last_of("/\\:");
  // A dot before the last separator belongs to a folder: "dir.v2/boot" becomes "dir.v2/boot.dol".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name + ext;
  return name.substr(0, dot) + ext;
}

}  // namespace vesper::commands
