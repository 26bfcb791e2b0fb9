// vesper-cli: the command line over the same commands as the window.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <string>

#include "cli/CheckCli.h"
#include "cli/OutputCheck.h"
#include "cli/ModifyCli.h"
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

  // Subcommands that change the image in place.
  struct {
    std::string image, discPath, hostFile, newName;
    bool updateLength = false, keepLength = false, yes = false;
  } modify;
  CLI::App* replace = app.add_subcommand("replace", "overwrite a file of the disc with a host file that is not larger");
  replace->add_option("IMAGE", modify.image, "the disc image (.gcm)")->required();
  replace->add_option("DISC_PATH", modify.discPath, "the file on the disc (a/b.bin)")->required();
  replace->add_option("HOST_FILE", modify.hostFile, "the new contents")->required();
  auto* update = replace->add_flag("--update-length", modify.updateLength, "set the entry's length to the new size");
  auto* keep = replace->add_flag("--keep-length", modify.keepLength, "keep the entry's length (the default without a terminal)");
  update->excludes(keep);
  replace->callback([&] {
    const auto length = modify.updateLength ? vesper::cli::LengthChoice::Update
                        : modify.keepLength ? vesper::cli::LengthChoice::Keep
                                            : vesper::cli::LengthChoice::Ask;
    rc = vesper::cli::RunReplace(modify.image, modify.discPath, modify.hostFile, length);
  });
  CLI::App* replaceDol = app.add_subcommand("replace-dol", "overwrite the DOL room with a DOL that fits");
  replaceDol->add_option("IMAGE", modify.image, "the disc image (.gcm)")->required();
  replaceDol->add_option("HOST_FILE", modify.hostFile, "the new DOL")->required();
  replaceDol->callback([&] { rc = vesper::cli::RunReplaceDol(modify.image, modify.hostFile); });
  CLI::App* replaceLdr = app.add_subcommand("replace-apploader", "overwrite the apploader with one of 111844 bytes");
  replaceLdr->add_option("IMAGE", modify.image, "the disc image (.gcm)")->required();
  replaceLdr->add_option("HOST_FILE", modify.hostFile, "the new apploader")->required();
  replaceLdr->callback([&] { rc = vesper::cli::RunReplaceApploader(modify.image, modify.hostFile); });
  CLI::App* rename = app.add_subcommand("rename", "rename an entry in place (the new name no longer in bytes)");
  rename->add_option("IMAGE", modify.image, "the disc image (.gcm)")->required();
  rename->add_option("DISC_PATH", modify.discPath, "the file or folder on the disc")->required();
  rename->add_option("NEW_NAME", modify.newName, "its new name")->required();
  rename->callback([&] { rc = vesper::cli::RunRename(modify.image, modify.discPath, modify.newName); });
  CLI::App* wipe = app.add_subcommand("wipe", "overwrite with zeros every stretch that no file uses");
  wipe->add_option("IMAGE", modify.image, "the disc image (.gcm)")->required();
  wipe->add_flag("--yes", modify.yes, "do not ask");
  wipe->callback([&] { rc = vesper::cli::RunWipe(modify.image, modify.yes); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return vesper::cli::FinishOutput(rc);
}
