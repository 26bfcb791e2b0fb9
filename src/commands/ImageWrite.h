#pragma once
// Small writes into the open image and host files opened as the source of a replacement.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/FileHandle.h"
#include "core/GCISO.h"

namespace vesper::commands {

// Writes bytes at offset in the image and makes them durable (SyncImage); the stream's
// position is restored. False when the seek, the write or the flush failed. Being durable
// when it returns, a small write that switches to new data (a length, a name) never reaches
// the disk before the data written ahead of it.
bool WriteAt(GCISO& iso, std::int64_t offset, std::string_view bytes);

// Makes everything written into the image so far durable: the stream's buffer goes to the file
// and the file's data to the disk (fsync). A command reports success only after this returned
// true; false (a full disk, an I/O error) makes the command a failed one.
bool SyncImage(GCISO& iso);

// A host file opened with "rb" as the source of a replacement, measured by seeking to its end.
struct HostInput {
  enum class Status {
    Opened,
    CannotOpen,  // missing, unreadable, not a regular file
    IsTheImage,  // the open image itself, through whatever path or link
  };
  Status status = Status::CannotOpen;
  UniqueFile file;
  std::int64_t size = 0;
};

HostInput OpenHostInput(const std::string& path, const GCISO& iso);

}  // namespace vesper::commands
