#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::span<const std::uint8_t> bytes);

// Hash texts compare with the letters A to Z folded, nothing else.
bool SameHashText(std::string_view a, std::string_view b);

}  // namespace net
