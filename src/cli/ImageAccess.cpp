#include "cli/ImageAccess.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vesper::cli {

std::unique_ptr<GCISO> OpenImage(const std::string& path, OpenMode mode, CliPort& port) {
  auto iso = std::make_unique<GCISO>();
  errno = 0;
  if (iso->Open(path, mode)) return iso;
  const int err = errno;
  port.Log("错误: 不能打开文件 " + path + ".");
  std::cerr << "vesper-cli: " << path << ": " << (err ? std::strerror(err) : "not a regular file") << '\n';
  return nullptr;
}

std::string Shown(GCISO& iso, const std::string& raw) { return DecodeDiscText(raw, iso.GetCodePage()); }

}  // namespace vesper::cli
