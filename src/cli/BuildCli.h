#pragma once
// "vesper-cli build SOURCE OUT": an image from a folder, as the window's "从目录建立 ISO..." builds it.

#include <cstdint>
#include <string>

namespace vesper::cli {

struct BuildArgs {
  std::string source;
  std::string out;
  bool freshLayout = false;
  std::int64_t align = 32 * 1024;
  bool noPad = false;
  bool force = false;
};

int RunBuild(const BuildArgs& args);

}  // namespace vesper::cli
