#pragma once
// Text in the parent application's code page (GBK, cp936) and its
// conversions to and from the Unicode forms that table streams carry.
// A character the target cannot hold, or an input byte sequence that is not
// valid in the source encoding, becomes one "?" so a conversion never fails
// (but for the tag characters, U+E0000 to U+E007F, which leave nothing).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace projectdb {

// The C library's name of the code page, whose converter the build learns
// the tables of gbk_tables.h from.
inline constexpr const char* kGbkCharset = "CP936";

// A byte that begins a double-byte GBK character; the byte after it is its
// trail byte, whatever its value.
inline bool IsGbkLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// True when every byte is below 0x80: such text is the same in GBK and UTF-8.
bool IsAsciiText(std::string_view text);

std::string GbkToUtf8(std::string_view gbk);
// The same into `out`, whose storage is reused.
void GbkToUtf8(std::string_view gbk, std::string& out);
// The UTF-8 form of GBK text only when it is exact: every byte sequence is a
// GBK character and converting back gives the same bytes. Nothing is
// replaced; any other text gives no result.
std::optional<std::string> GbkToUtf8Exact(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
// The same into `out` (which `utf8` must not lie in), whose storage is
// reused.
void Utf8ToGbk(std::string_view utf8, std::string& out);
// `utf16le` holds whole UTF-16 code units, low byte first.
std::string Utf16LeToGbk(std::span<const uint8_t> utf16le);

// Removes the characters of code 0 to 32 from both ends (no GBK trail
// byte is that small, so no character is cut).
std::string TrimControl(std::string_view text);

// Upper-cases the single-byte ASCII letters of GBK text; double-byte
// characters (whose second byte may look like a letter) stay as they are.
std::string GbkUpperCase(std::string_view gbk);

// Length of the longest prefix of at most `limit` bytes that does not end in
// the middle of a double-byte character.
size_t GbkPrefixLength(std::string_view gbk, size_t limit);

}  // namespace projectdb
