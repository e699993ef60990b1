/*
 * Byte-wise helpers for member names. The backslash search steps over GBK double-byte characters,
 * and the code-page conversions return names unchanged. The other helpers are plain byte and
 * substring operations.
 */
#include "lib/name_helpers.h"

#include <algorithm>

namespace datamend {

size_t LastBackslash(std::string_view path) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    // A lead byte with a byte after it skips the pair. For bytes 0x81 0x5C the result stays npos.
    // A lead byte at the very end is read as a single byte.
    if (IsLeadByte(b) && i + 1 < path.size()) {
      ++i;  // the trail byte may look like "\"
    } else if (b == '\\') {
      last = i;
    }
  }
  return last;
}

bool EndsInBackslash(std::string_view path) {
  // The empty test matters: LastBackslash("") is npos, which equals size() - 1 for an empty text.
  return !path.empty() && LastBackslash(path) == path.size() - 1;
}

std::string& ToForwardSlashes(std::string& s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string& ToBackslashes(std::string& s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string RightChars(std::string_view s, int n) {
  if (n <= 0) return {};
  if (static_cast<size_t>(n) >= s.size()) return std::string(s);
  return std::string(s.substr(s.size() - static_cast<size_t>(n)));
}

std::string LeftChars(std::string_view s, int n) {
  if (n <= 0) return {};
  // substr clamps n to the text's length.
  return std::string(s.substr(0, static_cast<size_t>(n)));
}

std::string_view FileExtension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\:");
  // For "a.b/c" the dot (1) comes before the separator (3), so the result is empty. A ":"
  // separates like a slash.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return name.substr(dot);
}

std::string ReplaceExtension(std::string_view name, std::string_view ext) {
  // For "set.zip" and ".001" the stem is "set", giving "set.001". A name without an extension just
  // gets ext appended.
  const std::string_view stem = name.substr(0, name.size() - FileExtension(name).size());
  return std::string(stem) + std::string(ext);
}

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*<>?|") != std::string_view::npos;
}

void AnsiToOem(std::string&) {}

void OemToAnsi(std::string&) {}

void OemRoundTrip(std::string& s) {
  AnsiToOem(s);
  OemToAnsi(s);
}

}  // namespace datamend
