#include "commands/HostOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/HostName.h"

namespace vesper::commands {

CreatedFile CreateOutputFile(const std::filesystem::path& path, const GCISO& image, LinkRule links) {
  CreatedFile created;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (links == LinkRule::NoFollow) flags |= O_NOFOLLOW;
  // Opened without O_TRUNC: the file is emptied only once it is known not to be the image.
  const int fd = ::open(path.c_str(), flags, 0666);
  const auto fail = [&](CreateError error) {
    if (fd >= 0) ::close(fd);
    created.error = error;
    return std::move(created);
  };
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return fail(CreateError::CannotCreate);
  if (image.IsTheFile(st)) return fail(CreateError::IsOpenImage);
  // Only a file that holds something is emptied: on ext4, truncating a file makes its close
  // start writing the new data out, which a fresh file need not do.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return fail(CreateError::CannotCreate);
  std::FILE* f = ::fdopen(fd, "wb+");
  if (!f) return fail(CreateError::CannotCreate);
  created.file.reset(f);
  created.path = path;
  return created;
}

namespace {

bool SyncFd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// fsync of an opened path; a path that cannot be opened fails.
bool SyncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = SyncFd(fd);
  ::close(fd);
  return ok;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

bool CloseOutputFile(CreatedFile& created, Durability durability) {
  std::FILE* f = created.file.release();
  if (f == nullptr) return true;
  bool ok = std::fflush(f) == 0;
  // A device or pipe as output (/dev/null, /dev/stdout) has nothing to flush to a disk.
  struct stat st {};
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (ok && regular && durability == Durability::Now) ok = SyncFd(fileno(f)) && SyncPath(FolderOf(created.path), O_DIRECTORY);
  return std::fclose(f) == 0 && ok;
}

bool SyncFileAndFolder(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  return SyncPath(path, 0) && SyncPath(FolderOf(path), O_DIRECTORY);
}

TransferResult RefusedTransfer() {
  TransferResult result;
  result.refused = true;
  return result;
}

void RemovePartialOutput(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
}

bool CreateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  const auto status = std::filesystem::symlink_status(folder, ec);
  return !ec && std::filesystem::is_directory(status);
}

bool IsSafeComponent(std::string_view name) {
  return IsHostComponent(name);
}

std::string TransferErrorLine(const TransferResult& result, const std::string& name) {
  if (result.refused) return "错误: 偏移或长度无效, 没有复制: " + name;
  if (result.cancelled) return "错误: 已取消: " + name;
  if (result.writeFailed) return "错误: 不能写入文件 " + name;
  return "错误: 不能读取 GC-Iso 的全部数据: " + name;
}

std::string OpenImageRefusedLine(const std::string& name) { return "错误: 不能写入打开的 GC-Iso " + name; }

}  // namespace vesper::commands
