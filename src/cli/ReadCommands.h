#pragma once
// vesper-cli subcommands that only read the image, and make-sample.

#include <cstdint>
#include <string>

namespace vesper::cli {

int RunInfo(const std::string& image, bool json);
int RunLs(const std::string& image, bool json);
int RunMakeSample(const std::string& out, std::uint32_t seed);

}  // namespace vesper::cli
