#include "cli/HashCli.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/HashCommands.h"

namespace vesper::cli {

void AddHashCommands(CLI::App& app, int& rc) {
  struct HashArgs {
    std::string image, other;
    std::vector<std::string> dats;
    bool json = false;
  };
  auto args = std::make_shared<HashArgs>();  // lives as long as the callbacks that read it

  CLI::App* hash = app.add_subcommand("hash", "size, CRC32, MD5 and SHA-1 of the image in one read; DAT matching");
  hash->add_option("IMAGE", args->image, "the disc image (.gcm)")->required();
  hash->add_option("--dat", args->dats, "a clrmamepro XML DAT file to match against (may repeat)");
  hash->add_flag("--json", args->json, "print JSON");
  hash->callback([args, &rc] { rc = RunHash(args->image, args->json, args->dats); });

  CLI::App* diff = app.add_subcommand("diff", "files added, removed, changed, moved, and header fields that differ");
  diff->add_option("IMAGE_A", args->image, "the first image")->required();
  diff->add_option("IMAGE_B", args->other, "the second image")->required();
  diff->add_flag("--json", args->json, "print JSON");
  diff->callback([args, &rc] { rc = RunDiff(args->image, args->other, args->json); });
}

}  // namespace vesper::cli
