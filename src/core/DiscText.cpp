#include "DiscText.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace vesper {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 control of the same value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The high bit of each of eight bytes read as one word: none is set in ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Writes c as UTF-8 at p (room for 4 bytes); returns the end.
constexpr char* PutUtf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Each byte of Windows-1252 as UTF-8: decoding a name is one copy per byte, with no branch on
// the byte (hostile tables hold thousands of names that are not ASCII).
struct Utf8Bytes {
  char bytes[4] = {};
  unsigned char length = 0;
};
constexpr std::array<Utf8Bytes, 256> kCp1252Utf8 = [] {
  std::array<Utf8Bytes, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t c = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char32_t{b};
    table[b].length = static_cast<unsigned char>(PutUtf8(table[b].bytes, c) - table[b].bytes);
  }
  return table;
}();

void AppendUtf8(std::string& out, char32_t c) {
  char buffer[4];
  out.append(buffer, static_cast<std::size_t>(PutUtf8(buffer, c) - buffer));
}

// Next code point of a UTF-8 text; nullopt for a malformed sequence.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t c = b0;
  if (b0 < 0x80) {
    extra = 0;
  } else if ((b0 >> 5) == 0x6) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 >> 4) == 0xE) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 >> 3) == 0x1E) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // A character written in more bytes than it needs ("\xC0\x80" for NUL, "\xC0\xAF" for '/')
  // is malformed: it would put a NUL or a '/' into a name that had none.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  i += static_cast<std::size_t>(extra) + 1;
  return c;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Iconv(cd);
}

// Converts as much as iconv can; on an invalid byte calls onInvalid and skips it.
// Returns false only when the converter is missing.
template <typename OnInvalid>
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, OnInvalid onInvalid) {
  thread_local std::string key;
  thread_local Iconv cd;
  const std::string wanted = std::string(to) + "<" + from;
  if (!cd || key != wanted) {
    cd = OpenIconv(to, from);
    key = wanted;
  }
  if (!cd) return false;
  iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
  std::size_t pos = 0;
  while (pos < in.size()) {
    char buffer[1024];
    char* inPtr = const_cast<char*>(in.data() + pos);
    std::size_t inLeft = in.size() - pos;
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    pos = in.size() - inLeft;
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (!onInvalid(pos)) return true;
      iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

// Shift-JIS as iconv's CP932 converter reads it, one byte or one pair of bytes at a time, kept
// in a table made from the converter itself. A text is read through the table: the converter
// stops at each byte it cannot read, and a name of garbage bytes cost a call and a reset per
// byte. The converter keeps no state between characters, so reading a text is reading its
// characters one after another, and where it stops at a byte, the next character starts at the
// next byte.
class ShiftJisTable {
 public:
  // What iconv makes of one byte, or of a byte and the one after it.
  struct Reading {
    enum Kind : unsigned char { Char, Invalid } kind = Invalid;  // Invalid: iconv stops at the first byte
    unsigned char length = 0;  // of utf8
    char utf8[6] = {};
  };

  // nullptr when the system has no CP932 converter.
  static const ShiftJisTable* Get() {
    static const std::unique_ptr<ShiftJisTable> table = Make();
    return table.get();
  }

  const Reading& Single(unsigned char b) const { return single_[b]; }
  // The pair starting with a byte that does not read alone; its row is made on first use.
  const Reading& Pair(unsigned char first, unsigned char second) const {
    std::call_once(rowMade_[first], [&] {
      rows_[first] = std::make_unique<std::array<Reading, 256>>();
      for (unsigned b = 0; b < 256; ++b) {
        const char pair[2] = {static_cast<char>(first), static_cast<char>(b)};
        (*rows_[first])[b] = Read(std::string_view(pair, 2));
      }
    });
    return (*rows_[first])[second];
  }

 private:
  static std::unique_ptr<ShiftJisTable> Make() {
    auto table = std::unique_ptr<ShiftJisTable>(new ShiftJisTable);
    table->cd_ = OpenIconv("UTF-8", "CP932");
    if (!table->cd_) return nullptr;
    for (unsigned b = 0; b < 256; ++b) {
      const char one = static_cast<char>(b);
      table->single_[b] = table->Read(std::string_view(&one, 1));
    }
    return table;
  }

  // A reading of the whole of in as one character, or what stopped iconv at its first byte.
  Reading Read(std::string_view in) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto* cd = static_cast<iconv_t>(cd_.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    Reading r;
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = r.utf8;
    std::size_t outLeft = sizeof r.utf8;
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (done != static_cast<std::size_t>(-1) && inLeft == 0) {
      r.kind = Reading::Char;
      r.length = static_cast<unsigned char>(outPtr - r.utf8);
    }
    return r;
  }

  Iconv cd_;
  mutable std::mutex mutex_;
  std::array<Reading, 256> single_{};
  mutable std::array<std::once_flag, 256> rowMade_;
  mutable std::array<std::unique_ptr<std::array<Reading, 256>>, 256> rows_;
};

}  // namespace

CodePage CodePageForRegion(char regionLetter) {
  return regionLetter == 'J' ? CodePage::ShiftJis : CodePage::Windows1252;
}

bool IsAscii(std::string_view bytes) {
  // Eight bytes at a time: names are checked for every entry of every table read.
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & kHighBits) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

std::string DecodeDiscText(std::string_view bytes, CodePage page) {
  std::string out;
  AppendDiscText(out, bytes, page);
  return out;
}

void AppendDiscText(std::string& out, std::string_view bytes, CodePage page) {
  // Most names are plain ASCII, which both code pages keep as it is.
  if (IsAscii(bytes)) {
    out.append(bytes);
    return;
  }
  if (page == CodePage::Windows1252) {
    // Every byte is one character of at most 3 UTF-8 bytes: written in place, then cut. Eight
    // bytes at a time: a run of ASCII is one copy; the last few bytes go through as a block
    // padded with NULs, each of which makes one byte, taken back after. Each character is
    // copied as 4 bytes: after one real byte, the seventh NUL starts 6 bytes further and
    // writes 4, so the last block can reach 10 bytes past 3 per input byte.
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 3 + 10);
    char* p = out.data() + start;
    const auto put8 = [&p](const unsigned char* b) {
      std::uint64_t word;
      std::memcpy(&word, b, sizeof word);
      if ((word & kHighBits) == 0) {
        std::memcpy(p, b, 8);
        p += 8;
        return;
      }
      for (int k = 0; k < 8; ++k) {
        const Utf8Bytes& u = kCp1252Utf8[b[k]];
        std::memcpy(p, u.bytes, sizeof u.bytes);
        p += u.length;
      }
    };
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) put8(in + i);
    if (const std::size_t rest = bytes.size() - whole; rest > 0) {
      unsigned char last[8] = {};
      std::memcpy(last, in + whole, rest);
      put8(last);
      p -= 8 - rest;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return;
  }
  const ShiftJisTable* table = ShiftJisTable::Get();
  if (!table) {  // no converter on this system: keep ASCII, mark the rest
    for (const char ch : bytes) AppendUtf8(out, static_cast<unsigned char>(ch) < 0x80 ? char32_t(ch) : 0xFFFD);
    return;
  }
  // Written in place, then cut: a reading is copied whole (sizeof utf8 bytes) and the next one
  // starts after its length, so each byte read needs at most that much room.
  constexpr std::size_t kRoom = sizeof ShiftJisTable::Reading::utf8;
  static constexpr char kReplacement[kRoom] = "\xEF\xBF\xBD";
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * kRoom);
  char* p = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const ShiftJisTable::Reading* r = &table->Single(in[i]);
    std::size_t used = 1;
    if (r->kind != ShiftJisTable::Reading::Char && i + 1 < bytes.size()) {
      r = &table->Pair(in[i], in[i + 1]);
      used = 2;
    }
    if (r->kind == ShiftJisTable::Reading::Char) {
      std::memcpy(p, r->utf8, kRoom);
      p += r->length;
      i += used;
    } else {  // iconv stops at a byte it cannot read: U+FFFD in its place, and on after it
      std::memcpy(p, kReplacement, kRoom);
      p += 3;
      ++i;
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::optional<std::string> EncodeDiscText(std::string_view utf8, CodePage page) {
  std::string out;
  if (page == CodePage::Windows1252) {
    for (std::size_t i = 0; i < utf8.size();) {
      const auto c = NextUtf8(utf8, i);
      if (!c) return std::nullopt;
      if (*c < 0x80 || (*c >= 0xA0 && *c <= 0xFF)) {
        out += static_cast<char>(*c);
        continue;
      }
      bool found = false;
      for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] == *c) {
          out += static_cast<char>(0x80 + k);
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
    }
    return out;
  }
  bool invalid = false;
  const bool ok = Convert("CP932", "UTF-8", utf8, out, [&](std::size_t) {
    invalid = true;
    return false;
  });
  if (!ok || invalid) return std::nullopt;
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace vesper
