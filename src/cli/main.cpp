// vesper-cli: the command line over the same commands as the window.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <string>

#include "cli/CheckCli.h"
#include "cli/OutputCheck.h"
#include "cli/ReadCommands.h"

namespace {

struct ImageArgs {
  std::string image;
  bool json = false;
};

CLI::App* AddReading(CLI::App& app, const char* name, const char* help, ImageArgs& args, bool withJson = true) {
  CLI::App* sub = app.add_subcommand(name, help);
  sub->add_option("IMAGE", args.image, "the disc image (.gcm)")->required();
  if (withJson) sub->add_flag("--json", args.json, "print JSON");
  return sub;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vesper-cli: show, extract and change GameCube disc images"};
  app.require_subcommand(1);
  int rc = 0;

  ImageArgs info;
  AddReading(app, "info", "header fields and banner texts", info)->callback([&] {
    rc = vesper::cli::RunInfo(info.image, info.json);
  });

  ImageArgs ls;
  AddReading(app, "ls", "every entry of the table of contents", ls)->callback([&] {
    rc = vesper::cli::RunLs(ls.image, ls.json);
  });

  // Reliability: what is wrong with an image.
  ImageArgs check;
  AddReading(app, "check", "report what is wrong with an image (exit 1 when anything is)", check)->callback([&] {
    rc = vesper::cli::RunCheck(check.image, check.json);
  });

  std::string sampleOut;
  std::uint32_t seed = 1;
  CLI::App* sample = app.add_subcommand("make-sample", "write a small sample image of our own");
  sample->add_option("OUT", sampleOut, "where to write the image")->required();
  sample->add_option("--seed", seed, "varies the generated contents");
  sample->callback([&] { rc = vesper::cli::RunMakeSample(sampleOut, seed); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return vesper::cli::FinishOutput(rc);
}
