#include "commands/HostOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace vesper::commands {

namespace {

bool SameFile(const struct stat& out, std::FILE* image) {
  struct stat img {};
  if (!image || fstat(fileno(image), &img) != 0) return false;
  return out.st_dev == img.st_dev && out.st_ino == img.st_ino;
}

// Errors with which the kernel refuses a pair of files for copy_file_range as a whole.
bool KernelRefuses(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Copies with copy_file_range: the kernel moves the bytes from the image's pages to the
// output's without passing them through our buffers, as cp does. The image stream keeps its
// position and its buffer; the output's position is not used. nullopt when the kernel refuses
// the pair of files before the first byte (a pipe or device, another file system on older
// kernels): the caller then copies block by block.
std::optional<TransferResult> KernelCopy(std::FILE* image, std::FILE* out, std::int64_t offset, std::int64_t length,
                                         const TransferProgress& progress, std::int64_t outOffset = 0) {
  constexpr std::int64_t kChunk = std::int64_t{8} << 20;  // progress and cancel checks in between
  if (std::fflush(image) != 0 || std::fflush(out) != 0) return std::nullopt;
  loff_t from = offset;
  loff_t to = outOffset;  // whatever the output's position
  TransferResult result;
  while (result.bytesWritten < length) {
    const auto want = static_cast<std::size_t>(std::min(length - result.bytesWritten, kChunk));
    const ssize_t n = ::copy_file_range(fileno(image), &from, fileno(out), &to, want, 0);
    if (n < 0) {
      if (result.bytesWritten == 0 && KernelRefuses(errno)) return std::nullopt;
      result.writeFailed = true;
      break;
    }
    if (n == 0) {  // the image ended early
      result.readShort = true;
      break;
    }
    result.bytesWritten += n;
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      break;
    }
  }
  return result;
}

}  // namespace

CreatedFile CreateOutputFile(const std::filesystem::path& path, std::FILE* image, LinkRule links) {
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
  if (SameFile(st, image)) return fail(CreateError::IsOpenImage);
  // Only a file that holds something is emptied: on ext4, truncating a file makes its close
  // start writing the new data out, which a fresh file need not do.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return fail(CreateError::CannotCreate);
  std::FILE* f = ::fdopen(fd, "wb+");
  if (!f) return fail(CreateError::CannotCreate);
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
  if (offset < 0 || length < 0 || fstat(fileno(image), &st) != 0) return CopyOut(image, out, offset, length, progress);
  const std::int64_t available = std::max<std::int64_t>(0, st.st_size - offset);
  const bool pastTheEnd = length > available;
  const auto copied = static_cast<std::int32_t>(std::min<std::int64_t>(length, available));
  std::optional<TransferResult> result = KernelCopy(image, out, offset, copied, progress);
  if (!result) result = CopyOut(image, out, offset, copied, progress);
  if (pastTheEnd) result->readShort = true;
  return *result;
}

TransferResult CopyIntoImage(std::FILE* source, std::FILE* image, std::int64_t offset, std::int64_t length,
                             const TransferProgress& progress) {
  if (std::optional<TransferResult> kernel = KernelCopy(source, image, 0, length, progress, offset)) return *kernel;
  if (offset > INT32_MAX || length > INT32_MAX) return TransferResult{.refused = true};
  return CopyIn(source, image, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length), progress);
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
