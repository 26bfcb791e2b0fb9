#pragma once
// Registers vesper-cli's scan subcommand.

namespace CLI {
class App;
}

namespace vesper::cli {

// Adds "scan" to app; its callback stores its exit code in rc.
void AddScanCommand(CLI::App& app, int& rc);

}  // namespace vesper::cli
