#pragma once
// Conversions between the host's UTF-16 texts and UTF-8. Malformed input
// (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD, so a text from
// another process can never stop a conversion half-way.

#include <string>
#include <string_view>

namespace panehost::ipc {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace panehost::ipc
