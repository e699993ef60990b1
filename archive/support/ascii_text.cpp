/*
 * Folds ASCII letter case over whole texts, and compares and trims texts byte by byte, using the
 * single-character folds of the header.
 */
#include "support/ascii_text.h"

#include <algorithm>

namespace datamend {

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Sizes are compared first, so std::equal never reads past the end of b: "Abc" and "aBC" match,
// "abc" and "abcd" do not.
bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view s) {
  // The cast to unsigned keeps bytes 0x80 and above, the halves of GBK characters, from counting
  // as blanks, as they would if a negative signed char were compared with ' '.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace datamend
