#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace net {

// Bytes in the parent's ANSI code page (GBK) as UTF-8 text. A byte sequence
// that is not GBK becomes "?" so that one bad byte does not lose the rest.
std::string AnsiToUtf8(std::span<const std::uint8_t> bytes);

}  // namespace net
