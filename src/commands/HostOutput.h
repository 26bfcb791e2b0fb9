#pragma once
// Host files and folders that extraction writes: creating them without ever emptying the open
// image, the rule for names from the disc that become host names, and the status line for a
// block transfer that went wrong. The copy of a stretch of the image into a host file
// (CopyOutOfDisc) lives in core/KernelCopy.h.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/BlockTransfer.h"
#include "core/FileHandle.h"
#include "core/GCISO.h"
#include "core/KernelCopy.h"

namespace vesper::commands {

enum class CreateError { None, CannotCreate, IsOpenImage };

enum class LinkRule {
  Follow,    // a path the user chose: links are theirs to use
  NoFollow,  // a name from the disc: an existing link in its place is refused
};

struct CreatedFile {
  UniqueFile file;
  CreateError error = CreateError::None;
  std::filesystem::path path;  // as given to CreateOutputFile
};

enum class Durability {
  Now,    // the file and its folder are flushed to the disk on closing
  Later,  // left to the system's write-back, as cp leaves its copies: for the thousands of files of
          // an extraction, which can always be made again from the unchanged image
};

// Creates (or empties) path for writing and reading, like fopen's "wb+", but never empties the
// file that image is: the check compares the opened file's identity with the image's, so it
// holds through any path, symbolic link or hard link.
CreatedFile CreateOutputFile(const std::filesystem::path& path, const GCISO& image, LinkRule links = LinkRule::Follow);

// Closes a written file; false when its last bytes could not be written out or, with
// Durability::Now, could not be flushed to the disk with the folder entry that names it.
bool CloseOutputFile(CreatedFile& created, Durability durability = Durability::Now);

// Flushes the file and the folder that holds it to the disk (fsync of both).
bool SyncFileAndFolder(const std::filesystem::path& path);

// Whether CopyOut would refuse a stretch before moving a byte (a negative offset or length).
// Commands check this before they create their output, so a refusal leaves no file behind.
inline bool RefusedStretch(std::int32_t offset, std::int32_t length) { return offset < 0 || length < 0; }

// The result CopyOut gives for such a stretch, for its error line.
TransferResult RefusedTransfer();

// Removes the output of a write that failed, so no partial file is left behind. Only a
// regular file is removed; a link that the user chose stays (its target keeps what was
// written).
void RemovePartialOutput(const std::filesystem::path& path);

// Creates folder (an existing folder is reused). False when it cannot be made or when
// something other than a real folder stands there (a file, or a link that could lead out).
bool CreateFolder(const std::filesystem::path& folder);

// Whether a host name (UTF-8) can be used as one path component: not empty, not "." or "..",
// without '/', '\' or ':'.
bool IsSafeComponent(std::string_view name);

// The error line for a transfer that did not end well, naming the host file.
std::string TransferErrorLine(const TransferResult& result, const std::string& name);

// The line for an output that is the open image.
std::string OpenImageRefusedLine(const std::string& name);

}  // namespace vesper::commands
