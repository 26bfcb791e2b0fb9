#include "commands/HostOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace vesper::commands {

namespace {

bool SameFile(int fd, std::FILE* image) {
  if (!image) return false;
  struct stat out {};
  struct stat img {};
  if (fstat(fd, &out) != 0 || fstat(fileno(image), &img) != 0) return false;
  return out.st_dev == img.st_dev && out.st_ino == img.st_ino;
}

}  // namespace

CreatedFile CreateOutputFile(const std::filesystem::path& path, std::FILE* image, LinkRule links) {
  CreatedFile created;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (links == LinkRule::NoFollow) flags |= O_NOFOLLOW;
  // Opened without O_TRUNC: the file is emptied only once it is known not to be the image.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    created.error = CreateError::CannotCreate;
    return created;
  }
  if (SameFile(fd, image)) {
    ::close(fd);
    created.error = CreateError::IsOpenImage;
    return created;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    created.error = CreateError::CannotCreate;
    return created;
  }
  std::FILE* f = ::fdopen(fd, "wb+");
  if (!f) {
    ::close(fd);
    created.error = CreateError::CannotCreate;
    return created;
  }
  created.file.reset(f);
  return created;
}

bool CloseOutputFile(CreatedFile& created) {
  std::FILE* f = created.file.release();
  return f == nullptr || std::fclose(f) == 0;
}

bool CreateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  const auto status = std::filesystem::symlink_status(folder, ec);
  return !ec && std::filesystem::is_directory(status);
}

TransferResult CopyOutOfImage(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                              const TransferProgress& progress) {
  struct stat st {};
  if (offset < 0 || length < 0 || fstat(fileno(image), &st) != 0 || std::int64_t{offset} + length <= st.st_size) {
    return CopyOut(image, out, offset, length, progress);
  }
  const std::int64_t available = std::max<std::int64_t>(0, st.st_size - offset);
  TransferResult result = CopyOut(image, out, offset, static_cast<std::int32_t>(available), progress);
  result.readShort = true;
  return result;
}

bool IsSafeComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

std::string TransferErrorLine(const TransferResult& result, const std::string& name) {
  if (result.refused) return "错误: 偏移或长度无效, 没有复制: " + name;
  if (result.cancelled) return "错误: 已取消: " + name;
  if (result.writeFailed) return "错误: 不能写入文件 " + name;
  return "错误: 不能读取 GC-Iso 的全部数据: " + name;
}

std::string OpenImageRefusedLine(const std::string& name) { return "错误: 不能写入打开的 GC-Iso " + name; }

}  // namespace vesper::commands
