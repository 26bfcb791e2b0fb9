#pragma once
// Opening the image for a vesper-cli subcommand, with the window's error line on failure.

#include <memory>
#include <string>

#include "cli/CliPort.h"
#include "core/GCISO.h"

namespace vesper::cli {

// The image opened in the given mode, or null after the error line went to stderr.
std::unique_ptr<GCISO> OpenImage(const std::string& path, OpenMode mode, CliPort& port);

// Disc bytes as UTF-8 for output.
std::string Shown(GCISO& iso, const std::string& raw);

}  // namespace vesper::cli
