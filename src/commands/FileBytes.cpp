#include "commands/FileBytes.h"

#include <cstdio>
#include <memory>

#include "commands/HostOutput.h"
#include "core/FileHandle.h"

namespace vesper::commands {

bool WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // On the disk, with the folder entry that names it, before anyone reports success.
  if (std::fclose(file.release()) == 0 && written && SyncFileAndFolder(path)) return true;
  RemovePartialOutput(path);
  return false;
}

}  // namespace vesper::commands
