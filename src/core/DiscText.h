#pragma once
// Texts on the disc are bytes in the disc's code page: Shift-JIS (CP932) for discs of region
// 'J', Windows-1252 otherwise. They are stored and compared as bytes and decoded only to be
// shown or to become host file names.

#include <optional>
#include <string>
#include <string_view>

namespace vesper {

enum class CodePage { ShiftJis, Windows1252 };

CodePage CodePageForRegion(char regionLetter);

// True when every byte is below 0x80: text that both code pages read as the same ASCII.
bool IsAscii(std::string_view bytes);

// Bytes to UTF-8. Never fails: a byte that is not valid in the code page becomes U+FFFD
// (Windows-1252 has no such byte: its five undefined bytes map to U+0081 and so on).
std::string DecodeDiscText(std::string_view bytes, CodePage page);
// The same, added to the end of out: a caller that decodes name after name keeps one buffer.
void AppendDiscText(std::string& out, std::string_view bytes, CodePage page);

// UTF-8 to bytes; nullopt when a character has no place in the code page.
std::optional<std::string> EncodeDiscText(std::string_view utf8, CodePage page);

// Hex of the raw bytes, lower case, no separators ("6f70").
std::string HexBytes(std::string_view bytes);

}  // namespace vesper
