#pragma once
// Host files opened as the source of a replacement (writes into the image go through the
// ImageWriter that the trusted layout hands out).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/FileHandle.h"
#include "core/GCISO.h"

namespace vesper::commands {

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
