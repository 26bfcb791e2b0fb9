#pragma once
// Status lines that more than one command (or vesper-cli beside a command) writes; each is
// spelt here once.

#include <cstring>
#include <string>

namespace vesper::commands::texts {

inline constexpr const char* kDone = "完成.";
inline constexpr const char* kDoneWithBlank = "完成. ";  // the system-area and banner exports
inline constexpr const char* kCannotCreate = "错误: 不能建立文件";            // + name
inline constexpr const char* kCannotCreateWithBlank = "错误: 不能建立文件 ";  // + name
inline constexpr const char* kOpenAnImageFirst = "错误: 先打开一个 GC-Iso.";
inline constexpr const char* kNothingSelected = "错误: 没有选中的项目!";
inline constexpr const char* kDamagedTable = "错误: TOC 已损坏, 找不到这个项目.";
inline constexpr const char* kWriteFailed = "错误: 写入 GC-Iso 失败.";
// The same with the system's reason (strerror of errno), when there is one: "no space left".
inline std::string WriteFailed(int error) {
  return error == 0 ? std::string(kWriteFailed) : std::string("错误: 写入 GC-Iso 失败: ") + std::strerror(error) + ".";
}
inline constexpr const char* kBiggerThanOriginal = "比原始文件更大.";
inline constexpr const char* kCannotReplaceSmaller = "我不能以一个比较大的代替较小的文件。";

// A target that the table or the header puts outside the image or over system data.
inline std::string TargetOutsideImage(const std::string& what) {
  return "错误: " + what + " 超出了 GC-Iso 或者覆盖了系统数据, 不能写入.";
}
inline std::string HostIsTheImage(const std::string& path) {
  return "错误: " + path + " 就是打开的 GC-Iso, 不能用它替换.";
}
inline std::string CannotOpen(const std::string& path) { return "错误: 不能打开文件 " + path + "."; }
inline std::string HostReadFailed(const std::string& path) { return "错误: 不能读取文件 " + path + "."; }
// A symbolic link in a host folder that becomes part of an image: an image holds no links.
inline std::string LinkNotUsed(const std::string& path) { return "符号链接不能用: " + path; }

}  // namespace vesper::commands::texts
