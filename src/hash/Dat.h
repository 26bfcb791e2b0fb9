#pragma once
// DAT files of the preservation databases (clrmamepro's XML: <datafile><game name="..."><rom
// name="..." size="..." crc="..." md5="..." sha1="..."/></game>...</datafile>) and the
// matching of an image's digests against their rom entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hash/Digests.h"

namespace vesper::hash {

struct DatRom {
  std::string game;  // the game's name (UTF-8, entities resolved)
  std::string name;  // the rom's name
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::optional<Md5Digest> md5;  // a DAT may leave either out
  std::optional<Sha1Digest> sha1;
};

struct Dat {
  std::string path;
  std::vector<DatRom> roms;
};

// What is wrong with a DAT file.
enum class DatErrorKind {
  Unreadable,         // the file cannot be read
  TooLarge,           // too large for a DAT file
  NotXml,             // detail: the XML parser's reason
  NotDat,             // detail: the root element's name
  GameWithoutName,    // detail: the element (game or machine)
  RomLacksAttribute,  // subject: the game; detail: the attribute
  BadSize,            // subject: the rom
  BadCrc,             // subject: the rom
  BadMd5,             // subject: the rom
  BadSha1,            // subject: the rom
};

// Where a DAT file stops making sense: the file, the line (from 1; 0 when the file cannot be
// read at all) and what is wrong there (message in English; kind, subject and detail for
// other words).
struct DatError {
  std::string path;
  std::uint64_t line = 0;
  std::string message;
  DatErrorKind kind = DatErrorKind::Unreadable;
  std::string subject{};
  std::string detail{};

  // "PATH:LINE: MESSAGE" (or "PATH: MESSAGE" without a line).
  std::string Text() const;
};

struct DatLoad {
  std::optional<Dat> dat;  // set on success
  DatError error;          // set otherwise
};

// Parses the DAT's text. Every rom of a game needs name, size and crc in the right form (and
// md5, sha1 when present); roms marked status="nodump" have no dump to match and are skipped.
DatLoad ParseDat(std::string_view xml, const std::string& path);
// Reads and parses the file at path.
DatLoad LoadDat(const std::string& path);

struct DatHit {
  std::string dat;   // the DAT file's path
  std::string game;
  std::string rom;
  // A partial match: the digests the rom gives that differ ("md5", "sha1" or "md5 sha1"); empty
  // when it gives neither.
  std::string differs{};
};

struct DatVerdict {
  // A rom with the same size and CRC32 whose MD5 and SHA-1 (those the DAT gives, at least one)
  // are the same too.
  std::optional<DatHit> match;
  // Without a match: the first rom with the same size and CRC32 whose other hashes differ or
  // are missing.
  std::optional<DatHit> partial;
};

// Looks through the DATs in order; the first match wins.
DatVerdict MatchDats(const std::vector<Dat>& dats, const Digests& digests);

}  // namespace vesper::hash
