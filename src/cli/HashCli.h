#pragma once
// Registers vesper-cli's hash and diff subcommands.

namespace CLI {
class App;
}

namespace vesper::cli {

// Adds "hash" and "diff" to app; their callbacks store their exit code in rc.
void AddHashCommands(CLI::App& app, int& rc);

}  // namespace vesper::cli
