#pragma once
// vesper-cli subcommands that only read the image, and make-sample.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/GCISO.h"

namespace vesper::cli {

int RunInfo(const std::string& image, bool json);
// withHashes adds each file's CRC32 and SHA-1.
int RunLs(const std::string& image, bool json, bool withHashes = false);

// The header fields and banner texts that "info --json" prints, by their JSON names.
nlohmann::ordered_json InfoFields(GCISO& iso);
int RunMakeSample(const std::string& out, std::uint32_t seed);

}  // namespace vesper::cli
