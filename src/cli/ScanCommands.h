#pragma once
// vesper-cli scan: every image in some folders, hashed and checked several at once, each row
// printed as its image finishes, and a summary at the end.

#include <string>
#include <vector>

namespace vesper::cli {

struct ScanArgs {
  std::vector<std::string> folders;
  std::vector<std::string> dats;
  bool json = false;
  bool csv = false;
  unsigned threads = 0;  // 0: the library scan's default
  bool recursive = false;
  bool missing = false;
};

// 0 when every image matched a DAT (or, without DATs, none is damaged) and the scan ran to its
// end; 1 otherwise (a DAT or a folder that cannot be read included).
int RunScan(const ScanArgs& args);

}  // namespace vesper::cli
