#pragma once
// Makes a file impossible to open for writing, for tests of read-only images. As root, mode
// bits do not stop a write, so the file is also made immutable (chattr +i) where the file
// system allows it. Active() says whether it worked; tests skip otherwise.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesper::testing {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::filesystem::path path) : path_(std::move(path)) {
    ::chmod(path_.c_str(), 0444);
    if (::geteuid() == 0) immutable_ = Chattr("+i");
    std::FILE* f = std::fopen(path_.c_str(), "rb+");
    active_ = f == nullptr;
    if (f) std::fclose(f);
  }
  ~ReadOnlyFile() {
    if (immutable_) Chattr("-i");
    ::chmod(path_.c_str(), 0644);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool Active() const { return active_; }

 private:
  bool Chattr(const char* flag) const {
    const std::string cmd = std::string("chattr ") + flag + " '" + path_.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  std::filesystem::path path_;
  bool immutable_ = false;
  bool active_ = false;
};

}  // namespace vesper::testing
