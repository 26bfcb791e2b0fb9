#pragma once
// A small library for the scan's tests: a folder holding a good dump (as a plain image and as
// an RVZ of the same disc), a dump whose MD5 and SHA-1 differ from its DAT entry, one the DAT
// does not know, one with a damaged table, an NKit image, an RVZ whose header does not match its
// SHA-1, a text file, and in a subfolder one more image; and the DAT that goes with them, which
// also lists a game that no file has.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ContainerDisc.h"
#include "ContainerFiles.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/FileHandle.h"
#include "core/Layout.h"
#include "hash/FileHasher.h"

namespace vesper::testing {

struct ScanLibrary {
  TempDir dir;
  std::filesystem::path lib = dir / "lib";
  std::filesystem::path dat = dir / "games.dat";
  // The NKit image's original dump, as its header names it.
  static constexpr std::uint32_t kOriginalCrc = 0x12345678, kOriginalSize = 0x57E00000;

  ScanLibrary() {
    std::filesystem::create_directories(lib / "sub");
    const hash::Digests match = Build("match.gcm", "GMTE", "Match Disc");
    WriteBytes(lib / "match.rvz", MakeSignedWia(builder::ReadWholeFile(lib / "match.gcm"), {true, true, 0x8000, true}).bytes);
    const hash::Digests partial = Build("partial.gcm", "GPTE", "Partial, \"quoted\"");
    Build("unknown.gcm", "GUNE", "Unknown Disc");
    const auto damaged = builder::BuildImage(Desc("GDME", "Damaged Disc"), lib / "damaged.gcm");
    builder::PatchBe32(damaged.path, layout::kTocOffsetField, 0xFFFFFFFF);
    std::string nkit = builder::ReadWholeFile(builder::BuildImage(Desc("GNKE", "Rebuilt Disc"), dir / "nkit").path);
    std::memcpy(nkit.data() + 0x200, "NKIT v01", 8);
    PutBe32(nkit, 0x208, kOriginalCrc);
    PutBe32(nkit, 0x210, kOriginalSize);
    WriteBytes(lib / "rebuilt.nkit.iso", nkit);
    std::string bad = builder::ReadWholeFile(lib / "match.rvz");
    bad[0x27] ^= 1;
    WriteBytes(lib / "bad.rvz", bad);
    WriteBytes(lib / "notes.txt", "not a disc\n");
    Build("sub/deep.gcm", "GDPE", "Deep Disc");

    std::string xml = "<?xml version=\"1.0\"?>\n<datafile>\n";
    xml += Game("Match (USA)", match.size, match.crc32, hash::Hex(match.md5), hash::Hex(match.sha1));
    xml += Game("Partial (USA)", partial.size, partial.crc32, std::string(32, '0'), std::string(40, '0'));
    xml += Game("Original (USA)", kOriginalSize, kOriginalCrc, std::string(32, '1'), std::string(40, '1'));
    xml += Game("Lost (USA)", 1234, 0xABCDEF01, std::string(32, '2'), std::string(40, '2'));
    WriteBytes(dat, xml + "</datafile>\n");
  }

  std::string Path(const std::string& name) const { return (lib / name).string(); }

 private:
  static builder::ImageSpec Desc(const std::string& code, const std::string& name) {
    builder::ImageSpec desc;
    desc.gameCode = code;
    desc.gameName = name;
    desc.root = {builder::Node::File("a.bin", code), builder::Node::Sized("big.bin", 200000, code[1])};
    desc.fillGaps = true;
    return desc;
  }

  hash::Digests Build(const std::string& name, const std::string& code, const std::string& gameName) {
    const auto built = builder::BuildImage(Desc(code, gameName), lib / name);
    UniqueFile f(std::fopen(built.path.c_str(), "rb"));
    return hash::HashWholeFile(fileno(f.get())).digests;
  }

  static std::string Game(const std::string& name, std::uint64_t size, std::uint32_t crc, const std::string& md5,
                          const std::string& sha1) {
    return "  <game name=\"" + name + "\">\n    <rom name=\"" + name + ".iso\" size=\"" + std::to_string(size) +
           "\" crc=\"" + hash::Crc32Hex(crc) + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 + "\"/>\n  </game>\n";
  }
};

}  // namespace vesper::testing
