#pragma once
// Conversions between the host's UTF-16 texts and UTF-8. Malformed input
// (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD, so a text from
// another process can never stop a conversion half-way.

#include <string>
#include <string_view>

namespace panehost::ipc {

std::u16string Utf8ToUtf16(std::string_view utf8);

// The number of UTF-16 units Utf8ToUtf16 makes of `utf8`.
size_t Utf16LengthOfUtf8(std::string_view utf8);
// Utf8ToUtf16 a part at a time: converts from `pos` on into at most `room`
// units at `out`, stopping before a character that needs more room, and
// advances `pos`; the result is the number of units written.
size_t Utf8ToUtf16Part(std::string_view utf8, size_t& pos, char16_t* out, size_t room);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace panehost::ipc
