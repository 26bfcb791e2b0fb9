#include "cli/HashCli.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/HashCommands.h"
#include "hash/Digests.h"

namespace vesper::cli {

void AddHashCommands(CLI::App& app, int& rc) {
  struct HashArgs {
    std::string image, other;
    std::vector<std::string> dats;
    std::string digests;
    bool json = false;
  };
  auto args = std::make_shared<HashArgs>();  // lives as long as the callbacks that read it

  CLI::App* hash = app.add_subcommand("hash", "size, CRC32, MD5 and SHA-1 of the image in one read; DAT matching");
  hash->add_option("IMAGE", args->image, "the disc image (.gcm)")->required();
  hash->add_option("--dat", args->dats, "a clrmamepro XML DAT file to match against (may repeat)");
  hash->add_option("--digests", args->digests, "only these digests, e.g. crc32,sha1 (default: crc32,md5,sha1)")
      ->check([](const std::string& list) {
        return hash::ParseDigestSet(list) ? std::string() : "takes crc32, md5 and sha1, separated by commas";
      });
  hash->add_flag("--json", args->json, "print JSON");
  hash->callback([args, &rc] {
    const hash::DigestSet which = args->digests.empty() ? hash::kAllDigests : *hash::ParseDigestSet(args->digests);
    rc = RunHash(args->image, args->json, args->dats, which);
  });

  CLI::App* diff = app.add_subcommand("diff", "files added, removed, changed, moved, and header fields that differ");
  diff->add_option("IMAGE_A", args->image, "the first image")->required();
  diff->add_option("IMAGE_B", args->other, "the second image")->required();
  diff->add_flag("--json", args->json, "print JSON");
  diff->callback([args, &rc] { rc = RunDiff(args->image, args->other, args->json); });
}

}  // namespace vesper::cli
