// Letter case and blanks of the archive code's texts. Names and masks are GBK
// text compared byte by byte: only the ASCII letters fold, every other byte
// (the halves of double-byte characters included) stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace datamend {

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);

// Equal, or beginning with prefix, once ASCII letters are folded.
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsWithAscii(std::string_view s, std::string_view prefix);

// The text without its leading and trailing blanks and control characters
// (every byte up to 0x20).
std::string_view TrimBlanks(std::string_view s);

}  // namespace datamend
