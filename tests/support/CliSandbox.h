#pragma once
// Runs vesper-cli inside a folder of its own with a time limit, for tests that look at what a
// run leaves behind; and tells which subcommands this build of vesper-cli has.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "RunCli.h"
#include "builder/ImageBuilder.h"

namespace vesper::testing {

struct SandboxRun {
  int status = -1;  // exit code; -1 for a signal; 124 or 137 for a run that hung
  std::string out, err;
};

// Runs vesper-cli with dir as its current folder; stdout goes to stdoutTo when given.
inline SandboxRun RunIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const std::string& stdoutTo = "") {
  const auto outFile = dir / ".stdout", errFile = dir / ".stderr";
  std::string cmd = "cd " + ShellQuote(dir.string()) + " && timeout -s KILL 60 " + ShellQuote(VESPER_CLI);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " </dev/null >" + ShellQuote(stdoutTo.empty() ? outFile.string() : stdoutTo) + " 2>" +
         ShellQuote(errFile.string());
  const int status = std::system(cmd.c_str());
  SandboxRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdoutTo.empty()) r.out = builder::ReadWholeFile(outFile);
  r.err = builder::ReadWholeFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return r;
}

// Every path below dir, relative to it (the run's own .stdout and .stderr left out).
inline std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string p = std::filesystem::relative(e.path(), dir).generic_string();
    if (p != ".stdout" && p != ".stderr") out.insert(p);
  }
  return out;
}

}  // namespace vesper::testing
