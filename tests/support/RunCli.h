#pragma once
// Runs vesper-cli (its path is VESPER_CLI, set by the build) and captures what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ShellQuote.h"
#include "builder/ImageBuilder.h"

namespace vesper::testing {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// stdin is /dev/null, so the command sees no terminal and asks nothing.
inline CliResult RunCli(const std::vector<std::string>& args) {
  static int counter = 0;
  const auto base = std::filesystem::temp_directory_path() /
                    ("vesper-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  const std::string outFile = base.string() + ".out", errFile = base.string() + ".err";
  std::string cmd = ShellQuote(VESPER_CLI);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " </dev/null >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile);
  const int status = std::system(cmd.c_str());
  CliResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = builder::ReadWholeFile(outFile);
  r.err = builder::ReadWholeFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return r;
}

}  // namespace vesper::testing
