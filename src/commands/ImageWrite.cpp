#include "commands/ImageWrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/WriteSeam.h"

namespace vesper::commands {

bool WriteAt(GCISO& iso, std::int64_t offset, std::string_view bytes) {
  std::FILE* f = iso.GetFile();
  if (!f || offset < 0) return false;
  PositionGuard guard(f);
  BeforeImageWrite();
  bool ok = fseeko(f, offset, SEEK_SET) == 0;
  ok = ok && (bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1);
  ok = SyncImage(iso) && ok;
  if (!ok) std::clearerr(f);
  return ok;
}

bool SyncImage(GCISO& iso) {
  std::FILE* f = iso.GetFile();
  if (!f) return false;
  if (std::fflush(f) != 0) {
    std::clearerr(f);
    return false;
  }
  int rc;
  do {
    rc = ::fsync(fileno(f));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

HostInput OpenHostInput(const std::string& path, const GCISO& iso) {
  HostInput in;
  in.file.reset(std::fopen(path.c_str(), "rb"));
  struct stat host {};
  if (!in.file || fstat(fileno(in.file.get()), &host) != 0 || !S_ISREG(host.st_mode)) {
    in.file.reset();
    return in;
  }
  struct stat image {};
  if (iso.GetFile() && fstat(fileno(iso.GetFile()), &image) == 0 && image.st_dev == host.st_dev &&
      image.st_ino == host.st_ino) {
    in.file.reset();
    in.status = HostInput::Status::IsTheImage;
    return in;
  }
  std::FILE* f = in.file.get();
  if (fseeko(f, 0, SEEK_END) != 0 || (in.size = ftello(f)) < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    in.file.reset();
    return in;
  }
  in.status = HostInput::Status::Opened;
  return in;
}

}  // namespace vesper::commands
