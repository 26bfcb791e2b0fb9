#pragma once
// Host files and folders that extraction writes: creating them without ever emptying the open
// image, the rule for names from the disc that become host names, and the status line for a
// block transfer that went wrong.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/BlockTransfer.h"

namespace vesper::commands {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class CreateError { None, CannotCreate, IsOpenImage };

enum class LinkRule {
  Follow,    // a path the user chose: links are theirs to use
  NoFollow,  // a name from the disc: an existing link in its place is refused
};

struct CreatedFile {
  FilePtr file;
  CreateError error = CreateError::None;
};

// Creates (or empties) path for writing and reading, like fopen's "wb+", but never empties the
// file that image is: the check compares the opened file's identity with the image's, so it
// holds through any path, symbolic link or hard link.
CreatedFile CreateOutputFile(const std::filesystem::path& path, std::FILE* image, LinkRule links = LinkRule::Follow);

// Closes a written file; false when its last bytes could not be written out.
bool CloseOutputFile(CreatedFile& created);

// Creates folder (an existing folder is reused). False when it cannot be made or when
// something other than a real folder stands there (a file, or a link that could lead out).
bool CreateFolder(const std::filesystem::path& folder);

// Whether a host name (UTF-8) can be used as one path component: not empty, not "." or "..",
// without '/', '\' or ':'.
bool IsSafeComponent(std::string_view name);

// CopyOut of a stretch of the image into a new host file, cut at the image's end: a range that
// runs past the end copies the bytes that exist and says readShort, so a damaged length never
// fills the disk. The bytes move inside the kernel (copy_file_range) where it allows, else
// through CopyOut's 4096-byte blocks; either way the image stream keeps its position.
TransferResult CopyOutOfImage(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                              const TransferProgress& progress = {});

// The other way: the first length bytes of a host file to offset in the image, inside the
// kernel where it allows, else through CopyIn's blocks. A source that ends early says readShort.
TransferResult CopyIntoImage(std::FILE* source, std::FILE* image, std::int64_t offset, std::int64_t length,
                             const TransferProgress& progress = {});

// The error line for a transfer that did not end well, naming the host file.
std::string TransferErrorLine(const TransferResult& result, const std::string& name);

// The line for an output that is the open image.
std::string OpenImageRefusedLine(const std::string& name);

}  // namespace vesper::commands
