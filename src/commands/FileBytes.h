#pragma once
// Writing a small file made in memory (an exported picture) in one go.

#include <filesystem>
#include <string_view>

namespace vesper::commands {

// Creates or empties path and writes bytes; false when it cannot be created, written or closed.
bool WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesper::commands
