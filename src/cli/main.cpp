// vesper-cli: the command line over the same commands as the window.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "cli/ExtractCli.h"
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

  // Extraction.
  ImageArgs extract;
  std::string extractPath;
  std::optional<std::string> extractOut;
  CLI::App* extractSub = AddReading(app, "extract", "save one file of the disc", extract, false);
  extractSub->add_option("DISC_PATH", extractPath, "the file's path from the root (sub/b.txt)")->required();
  extractSub->add_option("-o,--output", extractOut, "where to write it (default: its name, here)");
  extractSub->callback([&] { rc = vesper::cli::RunExtract(extract.image, extractPath, extractOut); });

  struct AreaCommand {
    const char* name;
    const char* help;
    vesper::cli::SystemArea area;
  };
  ImageArgs area;
  std::string areaOut;
  for (const AreaCommand& c : {AreaCommand{"extract-dol", "save the DOL (up to the TOC)", vesper::cli::SystemArea::Dol},
                               AreaCommand{"extract-toc", "save the table of contents", vesper::cli::SystemArea::Toc},
                               AreaCommand{"extract-apploader", "save the apploader (111844 bytes)",
                                           vesper::cli::SystemArea::Apploader}}) {
    CLI::App* sub = AddReading(app, c.name, c.help, area, false);
    sub->add_option("-o,--output", areaOut, "where to write it (as given)")->required();
    sub->callback([&, which = c.area] { rc = vesper::cli::RunExtractArea(which, area.image, areaOut); });
  }

  ImageArgs all;
  std::string allTarget;
  bool allSystemData = false;
  CLI::App* allSub = AddReading(app, "extract-all", "save every file into TARGET/root/...", all, false);
  allSub->add_option("TARGET", allTarget, "the target folder")->required();
  allSub->add_flag("--system-data", allSystemData, "also write root/&&SystemData/ (header, TOC, apploader, DOL)");
  allSub->callback([&] { rc = vesper::cli::RunExtractAll(all.image, allTarget, allSystemData); });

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
  return rc;
}
