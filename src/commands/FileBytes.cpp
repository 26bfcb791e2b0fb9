#include "commands/FileBytes.h"

#include <cstdio>
#include <memory>

#include "commands/HostOutput.h"

namespace vesper::commands {

bool WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // On the disk, with the folder entry that names it, before anyone reports success.
  return std::fclose(file.release()) == 0 && written && SyncFileAndFolder(path);
}

}  // namespace vesper::commands
