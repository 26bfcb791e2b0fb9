// vesper-cli: the command line over the same commands as the window.

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <iostream>
#include <string>

#include "cli/BannerCli.h"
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

  // Banner: show, export, set texts.
  ImageArgs bannerArgs;
  int bannerLang = 0;
  CLI::App* bannerCmd = AddReading(app, "banner", "banner version and the texts of one language", bannerArgs);
  bannerCmd->add_option("--lang", bannerLang, "language record 0-5 (default 0)")->check(CLI::Range(0, 5));
  bannerCmd->callback([&] { rc = vesper::cli::RunBanner(bannerArgs.image, bannerLang, bannerArgs.json); });

  std::string exportImage;
  std::string exportBnr, exportBmp, exportPng;
  CLI::App* bannerExport = app.add_subcommand("banner-export", "save the banner raw, or its icon as BMP or PNG");
  bannerExport->add_option("IMAGE", exportImage, "the disc image (.gcm)")->required();
  CLI::Option_group* exportTo = bannerExport->add_option_group("output", "exactly one of");
  CLI::Option* bnrOpt = exportTo->add_option("--bnr", exportBnr, "the banner file byte for byte (.bnr forced)");
  CLI::Option* bmpOpt = exportTo->add_option("--bmp", exportBmp, "the icon as a 24-bit 96x32 BMP (.bmp forced)");
  exportTo->add_option("--png", exportPng, "the icon as a PNG keeping its alpha (.png forced)");
  exportTo->require_option(1);
  bannerExport->callback([&] {
    using vesper::cli::BannerExportKind;
    if (bnrOpt->count() > 0) {
      rc = vesper::cli::RunBannerExport(exportImage, BannerExportKind::Bnr, exportBnr);
    } else if (bmpOpt->count() > 0) {
      rc = vesper::cli::RunBannerExport(exportImage, BannerExportKind::Bmp, exportBmp);
    } else {
      rc = vesper::cli::RunBannerExport(exportImage, BannerExportKind::Png, exportPng);
    }
  });

  vesper::cli::BannerSetArgs setArgs;
  std::array<std::string, 4> setTexts;
  CLI::App* bannerSet = app.add_subcommand("banner-set", "change the texts of one language of the banner");
  bannerSet->add_option("IMAGE", setArgs.image, "the disc image (.gcm)")->required();
  bannerSet->add_option("--lang", setArgs.language, "language record 0-5")->required()->check(CLI::Range(0, 5));
  std::array<CLI::Option*, 4> setOpts{
      bannerSet->add_option("--short-name", setTexts[0], "UTF-8; at most 32 bytes in the disc's code page"),
      bannerSet->add_option("--long-name", setTexts[1], "at most 64 bytes"),
      bannerSet->add_option("--maker", setTexts[2], "at most 64 bytes"),
      bannerSet->add_option("--comment", setTexts[3], "at most 128 bytes"),
  };
  bannerSet->add_flag("-y,--yes", setArgs.yes, "answer Yes to the question");
  bannerSet->callback([&] {
    for (std::size_t i = 0; i < setOpts.size(); ++i) {
      if (setOpts[i]->count() > 0) setArgs.texts[i] = setTexts[i];
    }
    rc = vesper::cli::RunBannerSet(setArgs);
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
  return rc;
}
