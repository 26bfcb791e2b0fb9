#pragma once
// Makes a file read-only in earnest for a test. Tests often run as root, for whom a missing
// write permission means nothing: while a ReadOnlyAccess lives, the process also drops the
// capability to override file permissions from its effective set (it stays permitted and
// comes back when the guard ends).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace vesper::testing {

class ReadOnlyAccess {
 public:
  explicit ReadOnlyAccess(const std::filesystem::path& file) : file_(file) {
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    if (Get()) {
      saved_[0] = data_[0];
      data_[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
      dropped_ = Set();
    }
  }
  ~ReadOnlyAccess() {
    if (dropped_) {
      data_[0] = saved_[0];
      Set();
    }
    std::filesystem::permissions(file_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  ReadOnlyAccess(const ReadOnlyAccess&) = delete;
  ReadOnlyAccess& operator=(const ReadOnlyAccess&) = delete;

 private:
  bool Get() { return syscall(SYS_capget, &header_, data_) == 0; }
  bool Set() { return syscall(SYS_capset, &header_, data_) == 0; }

  std::filesystem::path file_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
  __user_cap_data_struct saved_[1]{};
  bool dropped_ = false;
};

}  // namespace vesper::testing
