/*
 * Reads DAT files with expat and looks up a disc's digests in them. LoadDat reads the file and
 * passes its text to ParseDat, which runs a DatReader over it once; the reader's handlers track
 * depth and current game and collect one DatRom per rom element. The first error stops the parse,
 * and the result then holds that error instead of a Dat. MatchDats works on the finished lists and
 * needs no parser.
 */
#include "hash/Dat.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace vesper::hash {

namespace {

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

std::optional<std::uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Exactly 2 * N hex digits into N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseHexBytes(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  return out;
}

// The whole text must be a decimal number that fits 64 bits: an empty text, "12a", "-1" and an
// overflowing value all give nothing.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Expat passes names and values in turn, ended by a null name. The returned pointer is valid only
// during the handler call, so callers copy what they keep.
const char* Attribute(const XML_Char** attributes, const char* name) {
  for (; attributes[0]; attributes += 2) {
    if (std::strcmp(attributes[0], name) == 0) return attributes[1];
  }
  return nullptr;
}

// Good for one Parse: the text is given to expat as the final piece and the results are moved out.
// The object must stay where it was built, because expat holds a pointer to it.
class DatReader {
 public:
  DatReader(std::string path) : parser_(XML_ParserCreate("UTF-8")) {
    dat_.path = std::move(path);
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &DatReader::OnStart, &DatReader::OnEnd);
  }

  DatLoad Parse(std::string_view xml) {
    DatLoad out;
    // The cast to int relies on ParseDat having refused longer texts.
    const auto status = XML_Parse(parser_.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // An error from Fail is tested first because stopping the parser also makes XML_Parse report
    // failure, and that would hide the real reason behind a general "aborted".
    if (!error_.message.empty()) {
      out.error = std::move(error_);
    } else if (status != XML_STATUS_OK) {
      const std::string reason = XML_ErrorString(XML_GetErrorCode(parser_.get()));
      out.error = {dat_.path, XML_GetCurrentLineNumber(parser_.get()), "not well-formed XML: " + reason,
                   DatErrorKind::NotXml, {}, reason};
    } else {
      out.dat = std::move(dat_);
    }
    return out;
  }

 private:
  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<DatReader*>(self)->Start(name, attributes);
  }
  static void OnEnd(void* self, const XML_Char* name) { static_cast<DatReader*>(self)->End(name); }

  void Fail(DatErrorKind kind, std::string message, std::string subject = {}, std::string detail = {}) {
    // Expat may still call a handler after being stopped, for instance the end of an empty
    // element, so later errors must not replace the first.
    if (!error_.message.empty()) return;
    error_ = {dat_.path, XML_GetCurrentLineNumber(parser_.get()), std::move(message), kind, std::move(subject),
              std::move(detail)};
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  void Start(std::string_view name, const XML_Char** attributes) {
    ++depth_;
    // The depth counts the element just opened: 1 is the root, 2 a game, 3 a rom. Elements
    // elsewhere are ignored, so a rom nested deeper is not read.
    if (depth_ == 1) {
      if (name != "datafile") {
        Fail(DatErrorKind::NotDat, "not a clrmamepro DAT: the root element is <" + std::string(name) + ">, not <datafile>",
             {}, std::string(name));
      }
      return;
    }
    if (depth_ == 2 && (name == "game" || name == "machine")) {
      const char* gameName = Attribute(attributes, "name");
      if (!gameName) {
        return Fail(DatErrorKind::GameWithoutName, "<" + std::string(name) + "> without a name attribute", {},
                    std::string(name));
      }
      game_ = gameName;
      inGame_ = true;
      return;
    }
    if (depth_ == 3 && inGame_ && name == "rom") ReadRom(attributes);
  }

  void End(std::string_view) {
    // Tested before the decrement, while the depth is still that of the closing element.
    if (depth_ == 2) inGame_ = false;
    --depth_;
  }

  void ReadRom(const XML_Char** attributes) {
    // Leaves before the required attributes are checked, so an entry marked nodump may lack a crc
    // without failing the file.
    if (const char* status = Attribute(attributes, "status"); status && std::strcmp(status, "nodump") == 0) return;
    DatRom rom;
    rom.game = game_;
    for (const char* required : {"name", "size", "crc"}) {
      if (!Attribute(attributes, required)) {
        return Fail(DatErrorKind::RomLacksAttribute, "a rom of \"" + game_ + "\" lacks the attribute " + required, game_,
                    required);
      }
    }
    rom.name = Attribute(attributes, "name");
    const auto size = ParseSize(Attribute(attributes, "size"));
    if (!size) return Fail(DatErrorKind::BadSize, "rom \"" + rom.name + "\": size is not a number", rom.name);
    rom.size = *size;
    const auto crc = ParseHexBytes<4>(Attribute(attributes, "crc"));
    if (!crc) return Fail(DatErrorKind::BadCrc, "rom \"" + rom.name + "\": crc is not 8 hex digits", rom.name);
    // The first hex pair is the most significant byte: "12345678" becomes 0x12345678.
    rom.crc32 = std::uint32_t{(*crc)[0]} << 24 | std::uint32_t{(*crc)[1]} << 16 | std::uint32_t{(*crc)[2]} << 8 | (*crc)[3];
    if (const char* md5 = Attribute(attributes, "md5")) {
      // A missing hash stays empty and is no error, but a malformed one fails the whole file.
      rom.md5 = ParseHexBytes<16>(md5);
      if (!rom.md5) return Fail(DatErrorKind::BadMd5, "rom \"" + rom.name + "\": md5 is not 32 hex digits", rom.name);
    }
    if (const char* sha1 = Attribute(attributes, "sha1")) {
      rom.sha1 = ParseHexBytes<20>(sha1);
      if (!rom.sha1) return Fail(DatErrorKind::BadSha1, "rom \"" + rom.name + "\": sha1 is not 40 hex digits", rom.name);
    }
    dat_.roms.push_back(std::move(rom));
  }

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
  Dat dat_;
  int depth_ = 0;
  bool inGame_ = false;
  std::string game_;
  DatError error_;
};

}  // namespace

std::string DatError::Text() const {
  return line > 0 ? path + ":" + std::to_string(line) + ": " + message : path + ": " + message;
}

DatLoad ParseDat(std::string_view xml, const std::string& path) {
  if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {std::nullopt, {path, 0, "too large for a DAT file", DatErrorKind::TooLarge}};
  }
  return DatReader(path).Parse(xml);
}

DatLoad LoadDat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, {path, 0, "cannot read the file", DatErrorKind::Unreadable}};
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal here; only bad() signals that reading broke off.
  if (in.bad()) return {std::nullopt, {path, 0, "cannot read the file", DatErrorKind::Unreadable}};
  return ParseDat(xml, path);
}

DatVerdict MatchDats(const std::vector<Dat>& dats, const Digests& digests) {
  DatVerdict verdict;
  for (const Dat& dat : dats) {
    for (const DatRom& rom : dat.roms) {
      // Size and CRC-32 must both agree before an entry counts even as a partial match.
      if (rom.size != digests.size || rom.crc32 != digests.crc32) continue;
      // A full match needs at least one of MD5 and SHA-1, and each one present must agree. An
      // entry with only a CRC-32 can therefore be no more than partial.
      const bool strong = (rom.md5 || rom.sha1) && (!rom.md5 || *rom.md5 == digests.md5) &&
                          (!rom.sha1 || *rom.sha1 == digests.sha1);
      if (strong) {
        verdict.match = DatHit{dat.path, rom.game, rom.name};
        // A full match replaces a partial one found earlier, even in another DAT, and ends the
        // search.
        verdict.partial.reset();
        return verdict;
      }
      // Only the first partial match is kept. Its last field names the hashes that disagree, and
      // is empty when the entry has neither hash.
      if (!verdict.partial) {
        const bool md5 = rom.md5 && *rom.md5 != digests.md5, sha1 = rom.sha1 && *rom.sha1 != digests.sha1;
        verdict.partial = DatHit{dat.path, rom.game, rom.name, md5 && sha1 ? "md5 sha1" : md5 ? "md5" : sha1 ? "sha1" : ""};
      }
    }
  }
  return verdict;
}

}  // namespace vesper::hash
