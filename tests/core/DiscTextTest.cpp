#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <string_view>

#include "core/DiscText.h"

using namespace vesper;

namespace {

// Shift-JIS read the plain way: iconv over the whole text, U+FFFD for each byte where it stops,
// and on from the next byte.
std::string IconvShiftJis(std::string_view in) {
  static const iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out;
  for (std::size_t pos = 0; pos < in.size();) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in.data() + pos);
    std::size_t inLeft = in.size() - pos;
    char buffer[4096];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    pos = in.size() - inLeft;
    if (done == static_cast<std::size_t>(-1)) {
      out += "\xEF\xBF\xBD";
      ++pos;
    }
  }
  return out;
}

}  // namespace

TEST(DiscText, RegionChoosesTheCodePage) {
  EXPECT_EQ(CodePageForRegion('J'), CodePage::ShiftJis);
  for (char r : {'E', 'P', 'j', 'X', '\0'}) EXPECT_EQ(CodePageForRegion(r), CodePage::Windows1252);
}

TEST(DiscText, EveryWindows1252ByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = DecodeDiscText(all, CodePage::Windows1252);
  EXPECT_EQ(EncodeDiscText(utf8, CodePage::Windows1252), all);
  EXPECT_EQ(DecodeDiscText("\x80\xE9", CodePage::Windows1252), "€é");
}

// Eight bytes are looked at together: a high byte is found in every place of a word and of the
// bytes after the last whole word, and ASCII of every length around a word passes.
TEST(DiscText, AsciiIsToldApartAtEveryPlace) {
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string text(length, 'a');
    EXPECT_TRUE(IsAscii(text)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string high = text;
      high[at] = '\x80';
      EXPECT_FALSE(IsAscii(high)) << length << " " << at;
      EXPECT_EQ(DecodeDiscText(high, CodePage::Windows1252), std::string(at, 'a') + "€" + std::string(length - at - 1, 'a'));
    }
  }
}

// Characters of three UTF-8 bytes at every length around a block of eight, the tail included:
// the widest a Windows-1252 text can grow.
TEST(DiscText, WideCharactersAtEveryLength) {
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string euros;
    for (std::size_t i = 0; i < length; ++i) euros += "€";
    EXPECT_EQ(DecodeDiscText(std::string(length, '\x80'), CodePage::Windows1252), euros) << length;
  }
}

TEST(DiscText, ShiftJis) {
  const std::string sjis = "\x83\x5A\x81\x5B\x83\x75 \x5C";  // セーブ, a blank and a backslash
  const std::string utf8 = DecodeDiscText(sjis, CodePage::ShiftJis);
  EXPECT_EQ(utf8, "セーブ \\");
  EXPECT_EQ(EncodeDiscText(utf8, CodePage::ShiftJis), sjis);
  EXPECT_EQ(DecodeDiscText("a\xFF" "b", CodePage::ShiftJis), "a\xEF\xBF\xBD" "b");  // invalid byte
  EXPECT_EQ(DecodeDiscText("\x87\x40", CodePage::ShiftJis), "①");
}

TEST(DiscText, ShiftJisReadsAsIconvReadsIt) {
  // Every byte and every pair of bytes, alone and between ASCII and other characters.
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string pair = {static_cast<char>(a), static_cast<char>(b)};
      if (b == 0) {
        ASSERT_EQ(DecodeDiscText(pair.substr(0, 1), CodePage::ShiftJis), IconvShiftJis(pair.substr(0, 1))) << a;
      }
      ASSERT_EQ(DecodeDiscText(pair, CodePage::ShiftJis), IconvShiftJis(pair)) << HexBytes(pair);
      const std::string between = "\x83\x5A" + pair + "a";
      ASSERT_EQ(DecodeDiscText(between, CodePage::ShiftJis), IconvShiftJis(between)) << HexBytes(between);
    }
  }
  // Texts of lead bytes, trail bytes, ASCII and bytes that are neither, in any order; appended
  // to what a buffer already holds.
  std::mt19937 random(20261216);
  const std::string bytes = "\x81\x82\x83\x9F\xE0\xEA\xFC\x40\x7E\x7F\x80\xA0\xA1\xDF\xFD\xFE" "a/\\";
  std::string buffer = "kept";
  for (int n = 0; n < 20000; ++n) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = bytes[random() % bytes.size()];
    ASSERT_EQ(DecodeDiscText(text, CodePage::ShiftJis), IconvShiftJis(text)) << HexBytes(text);
    buffer.resize(4);
    AppendDiscText(buffer, text, CodePage::ShiftJis);
    ASSERT_EQ(buffer, "kept" + IconvShiftJis(text)) << HexBytes(text);
  }
}

TEST(DiscText, CharactersWithoutAPlaceAreRefused) {
  EXPECT_EQ(EncodeDiscText("中文", CodePage::Windows1252), std::nullopt);
  EXPECT_EQ(EncodeDiscText("\xC3", CodePage::Windows1252), std::nullopt);  // cut UTF-8
  // Overlong forms of NUL, '/' and 'e', a UTF-16 surrogate, past U+10FFFF: malformed in both.
  for (const char* bad : {"a\xC0\x80" "b", "a\xC0\xAF" "b", "\xE0\x81\xA5", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(EncodeDiscText(bad, CodePage::Windows1252), std::nullopt) << HexBytes(bad);
    EXPECT_EQ(EncodeDiscText(bad, CodePage::ShiftJis), std::nullopt) << HexBytes(bad);
  }
  EXPECT_EQ(EncodeDiscText("Ω☃", CodePage::ShiftJis), std::nullopt);
  EXPECT_EQ(HexBytes("\x01\xAB"), "01ab");
}
