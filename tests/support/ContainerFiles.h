#pragma once
// Small containers made by hand for the readers' tests and the fuzz corpus: a disc's bytes in,
// the bytes of a CISO, GCZ, WIA or RVZ file out, laid out as the formats' descriptions say.
// WIA and RVZ are written stored as they are or with Zstandard; RVZ packs the disc's junk
// (32 KiB sector by sector) as seeds. The offsets of their parts are returned too, so tests
// can spoil them and sign the headers again.

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/DiscJunk.h"
#include "core/Sha1.h"

namespace vesper::testing {

inline void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void PutLe64(std::string& s, std::size_t at, std::uint64_t v) {
  PutLe32(s, at, static_cast<std::uint32_t>(v));
  PutLe32(s, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void PutBe32(std::string& s, std::size_t at, std::uint32_t v) {
  WriteBe32(reinterpret_cast<unsigned char*>(s.data() + at), v);
}
inline void PutBe64(std::string& s, std::size_t at, std::uint64_t v) {
  PutBe32(s, at, static_cast<std::uint32_t>(v >> 32));
  PutBe32(s, at + 4, static_cast<std::uint32_t>(v));
}
inline std::uint32_t GetBe32(const std::string& s, std::size_t at) {
  return ReadBe32(reinterpret_cast<const unsigned char*>(s.data() + at));
}
inline std::uint64_t GetBe64(const std::string& s, std::size_t at) {
  return (std::uint64_t{GetBe32(s, at)} << 32) | GetBe32(s, at + 4);
}
inline std::span<const unsigned char> Bytes(const std::string& s, std::size_t at = 0, std::size_t n = std::string::npos) {
  n = std::min(n, s.size() - at);
  return {reinterpret_cast<const unsigned char*>(s.data() + at), n};
}

// CISO with blocks of blockSize; blocks of zeros are left out of the map.
inline std::string MakeCiso(const std::string& disc, std::uint32_t blockSize) {
  std::string out(0x8000, '\0');
  std::memcpy(out.data(), "CISO", 4);
  PutLe32(out, 4, blockSize);
  for (std::size_t b = 0; b * blockSize < disc.size(); ++b) {
    std::string block = disc.substr(b * blockSize, blockSize);
    block.resize(blockSize, '\0');
    if (block.find_first_not_of('\0') == std::string::npos) continue;
    out[8 + b] = 1;
    out += block;
  }
  return out;
}

// GCZ with zlib blocks (a block that does not shrink is stored as it is).
inline std::string MakeGcz(const std::string& disc, std::uint32_t blockSize) {
  const std::uint32_t count = static_cast<std::uint32_t>((disc.size() + blockSize - 1) / blockSize);
  std::string data;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> sums;
  for (std::uint32_t b = 0; b < count; ++b) {
    std::string block = disc.substr(std::size_t{b} * blockSize, blockSize);
    block.resize(blockSize, '\0');
    std::string packed(compressBound(blockSize), '\0');
    uLongf length = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(block.data()), blockSize, 6);
    packed.resize(length);
    std::uint64_t offset = data.size();
    if (packed.size() >= block.size()) {
      packed = block;
      offset |= std::uint64_t{1} << 63;
    }
    offsets.push_back(offset);
    sums.push_back(static_cast<std::uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uInt>(packed.size()))));
    data += packed;
  }
  std::string out(32 + 12 * std::size_t{count}, '\0');
  PutLe32(out, 0, 0xB10BC001u);
  PutLe32(out, 4, 0);
  PutLe64(out, 8, data.size());
  PutLe64(out, 16, disc.size());
  PutLe32(out, 24, blockSize);
  PutLe32(out, 28, count);
  for (std::uint32_t b = 0; b < count; ++b) {
    PutLe64(out, 32 + 8 * std::size_t{b}, offsets[b]);
    PutLe32(out, 32 + 8 * std::size_t{count} + 4 * std::size_t{b}, sums[b]);
  }
  return out + data;
}

struct WiaSpec {
  bool rvz = true;
  bool zstd = false;              // else stored as it is (method none)
  std::uint32_t chunkSize = 0x8000;
  bool packJunk = true;           // RVZ: junk as seeds
};

struct WiaFile {
  std::string bytes;
  std::size_t rawTable = 0;       // file offsets of the tables
  std::size_t groupTable = 0;
  std::vector<std::size_t> groupData;  // file offset of each group's data
};

namespace detail {

inline std::string Compress(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// RVZ packing: per 32 KiB sector, runs of 256 bytes or more that equal the disc's junk become
// seed records, the rest literal records.
inline std::string Pack(const std::string& disc, std::uint64_t start, std::size_t size) {
  std::string out;
  const auto* id = reinterpret_cast<const unsigned char*>(disc.data());
  auto literal = [&](std::uint64_t from, std::uint64_t to) {
    if (to == from) return;
    std::string rec(4, '\0');
    PutBe32(rec, 0, static_cast<std::uint32_t>(to - from));
    out += rec + disc.substr(from, to - from);
  };
  std::uint64_t pending = start;  // literal bytes not yet written start here
  for (std::uint64_t sector = start; sector < start + size; sector = (sector / 0x8000 + 1) * 0x8000) {
    const std::uint64_t end = std::min<std::uint64_t>(start + size, (sector / 0x8000 + 1) * 0x8000);
    std::string junk(end - sector, '\0');
    FillDiscJunk(std::span<const unsigned char, 4>(id, 4), id[6], sector,
                 std::span(reinterpret_cast<unsigned char*>(junk.data()), junk.size()));
    std::uint64_t at = sector;
    while (at < end) {
      std::uint64_t run = at;
      while (run < end && disc[run] == junk[run - sector]) ++run;
      if (run - at >= 256) {
        literal(pending, at);
        std::string rec(4 + 68, '\0');
        PutBe32(rec, 0, 0x80000000u | static_cast<std::uint32_t>(run - at));
        const auto seed = JunkGenerator::SeedFor(std::span<const unsigned char, 4>(id, 4), id[6],
                                                 static_cast<std::uint32_t>(sector / 0x8000));
        for (std::size_t w = 0; w < seed.size(); ++w) PutBe32(rec, 4 + 4 * w, seed[w]);
        out += rec;
        pending = run;
      }
      at = std::max(run, at + 1);
    }
  }
  literal(pending, start + size);
  return out;
}

}  // namespace detail

// A WIA or RVZ file of a GameCube disc: one raw-data entry for the whole disc after its first
// 0x80 bytes (which the header holds).
inline WiaFile MakeWia(const std::string& disc, const WiaSpec& desc) {
  WiaFile f;
  const std::uint32_t method = desc.zstd ? 5 : 0;
  const auto store = [&](const std::string& s) { return desc.zstd ? detail::Compress(s) : s; };
  const std::size_t h2Size = 0xDC;
  std::string out(0x48 + h2Size, '\0');
  const std::uint64_t groups = (disc.size() + desc.chunkSize - 1) / desc.chunkSize;
  // Group data.
  std::string groupTable;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t start = g * desc.chunkSize;
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(desc.chunkSize, disc.size() - start));
    std::string chunk = disc.substr(start, size);
    std::uint32_t packedSize = 0;
    if (desc.rvz && desc.packJunk) {
      std::string packed = detail::Pack(disc, start, size);
      if (packed.size() < chunk.size()) {
        packedSize = static_cast<std::uint32_t>(packed.size());
        chunk = packed;
      }
    }
    const bool zeros = packedSize == 0 && chunk.find_first_not_of('\0') == std::string::npos;
    std::string stored = zeros ? "" : store(chunk);
    while (out.size() % 4) out += '\0';
    f.groupData.push_back(out.size());
    std::string entry(desc.rvz ? 12 : 8, '\0');
    PutBe32(entry, 0, static_cast<std::uint32_t>(out.size() / 4));
    PutBe32(entry, 4, static_cast<std::uint32_t>(stored.size()) | (desc.rvz && desc.zstd && !zeros ? 0x80000000u : 0));
    if (desc.rvz) PutBe32(entry, 8, packedSize);
    groupTable += entry;
    out += stored;
  }
  std::string raw(0x18, '\0');
  PutBe64(raw, 0, 0x80);
  PutBe64(raw, 8, disc.size() - 0x80);
  PutBe32(raw, 16, 0);
  PutBe32(raw, 20, static_cast<std::uint32_t>(groups));
  while (out.size() % 4) out += '\0';
  f.rawTable = out.size();
  const std::string rawStored = store(raw);
  out += rawStored;
  f.groupTable = out.size();
  const std::string groupStored = store(groupTable);
  out += groupStored;

  std::string& h = out;
  std::memcpy(h.data(), desc.rvz ? "RVZ\x01" : "WIA\x01", 4);
  PutBe32(h, 4, 0x01000000);
  PutBe32(h, 8, desc.rvz ? 0x00030000 : 0x00090000);
  PutBe32(h, 0xC, h2Size);
  PutBe64(h, 0x24, disc.size());
  PutBe64(h, 0x2C, out.size());
  const std::size_t d = 0x48;
  PutBe32(h, d, 1);
  PutBe32(h, d + 4, method);
  PutBe32(h, d + 8, desc.zstd ? 3 : 0);
  PutBe32(h, d + 0xC, desc.chunkSize);
  std::memcpy(h.data() + d + 0x10, disc.data(), 0x80);
  PutBe32(h, d + 0xB4, 1);
  PutBe64(h, d + 0xB8, f.rawTable);
  PutBe32(h, d + 0xC0, static_cast<std::uint32_t>(rawStored.size()));
  PutBe32(h, d + 0xC4, static_cast<std::uint32_t>(groups));
  PutBe64(h, d + 0xC8, f.groupTable);
  PutBe32(h, d + 0xD0, static_cast<std::uint32_t>(groupStored.size()));
  f.bytes = std::move(out);
  return f;
}

// Signs a WIA or RVZ file's headers again after a change: the second header's SHA-1 in the
// first, then the first's own.
inline void SignWia(std::string& file) {
  const std::uint32_t h2Size = GetBe32(file, 0xC);
  const Sha1Digest h2 = Sha1Of(Bytes(file, 0x48, h2Size));
  std::memcpy(file.data() + 0x10, h2.data(), 20);
  const Sha1Digest h1 = Sha1Of(Bytes(file, 0, 0x34));
  std::memcpy(file.data() + 0x34, h1.data(), 20);
}

inline WiaFile MakeSignedWia(const std::string& disc, const WiaSpec& desc) {
  WiaFile f = MakeWia(disc, desc);
  SignWia(f.bytes);
  return f;
}

}  // namespace vesper::testing
