// Byte-wise text helpers for member names. Names are GBK text; the code
// page's lead bytes decide where a double-byte character begins.
#pragma once

#include <string>
#include <string_view>

namespace datamend {

// First byte of a GBK double-byte character.
constexpr bool IsLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

// Index of the last "\" that is a character of its own (not the second byte
// of a GBK character); npos when there is none.
size_t LastBackslash(std::string_view path);
// The text ends in a "\" that is a character of its own.
bool EndsInBackslash(std::string_view path);

// In place, byte by byte (also inside double-byte characters, which the
// reverse replacement restores); return the same text.
std::string& ToForwardSlashes(std::string& s);
std::string& ToBackslashes(std::string& s);

// The last / first n characters; the whole text when n >= its length,
// empty when n <= 0.
std::string RightChars(std::string_view s, int n);
std::string LeftChars(std::string_view s, int n);

// The extension of a file name or path, its dot included ("" when it has
// none; a dot inside a folder name is not an extension), and the name with
// its extension, if any, replaced by ext.
std::string_view FileExtension(std::string_view name);
std::string ReplaceExtension(std::string_view name, std::string_view ext);

// s holds one of "*", "<", ">", "?" or "|".
bool HasWildcards(std::string_view s);

// Name conversion between the ANSI and the OEM code page. Both are GBK for
// the parent application, so the conversion leaves names as they are.
void AnsiToOem(std::string& s);
void OemToAnsi(std::string& s);
// To the OEM code page and back in place.
void OemRoundTrip(std::string& s);

}  // namespace datamend
