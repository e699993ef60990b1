/*
 * Works on entry names as UTF-8 bytes: ValidSequenceLength decides where each character begins and
 * ends, and DecodeUtf8Name and ShownText build on it, while IsSafeEntryName requires that
 * ShownText leaves a name unchanged before checking separators, a drive prefix and ".."
 * components. SameEntryName and EntryNameKey fold only a..z, so equal keys match equal names.
 */
#include "pack/entry_name.h"

#include <cstdint>

namespace pack {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the second byte; the bytes after it need just the 10xxxxxx form. Example:
  // E0 80 80 fails because 0x80 < 0xA0.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they only form overlong two-byte sequences; continuation
  // bytes and 0xF5..0xFF as lead bytes fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end gives 0, so callers handle its lead byte alone and resume at the
  // next byte.
  if (i + len > s.size()) return 0;
  const std::uint8_t b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code point of the valid sequence of len bytes at s[i].
char32_t CodePointAt(std::string_view s, std::size_t i, std::size_t len) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  if (len == 1) return byte(0);
  // Indexed by sequence length; slots 0 and 1 are unused, since length 1 returns earlier.
  constexpr std::uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  // Example: C3 A4 gives (0xC3 & 0x1F) = 0x03, shifted 6 and joined with 0x24, which is 0xE4.
  char32_t code = byte(0) & kLeadBits[len];
  for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (byte(k) & 0x3F);
  return code;
}

// Characters that steer a terminal rather than show.
bool Steers(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  // Writes digits hex digits, highest first: 0x1B with 2 digits gives "1B", 0x9B with 4 gives
  // "009B".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string DecodeUtf8Name(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  std::size_t i = 0;
  while (i < stored.size()) {
    const std::size_t len = ValidSequenceLength(stored, i);
    // Each rejected byte yields its own U+FFFD, so two bytes of a three-byte sequence cut off at
    // the end become two replacements.
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(stored.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool SameEntryName(std::string_view a, std::string_view b) {
  // Folding a..z never changes the length, so a size difference settles it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string EntryNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

bool IsSafeEntryName(std::string_view name) {
  // Any escaped character makes ShownText differ from the name, rejecting controls, invalid bytes
  // and the direction controls.
  if (ShownText(name) != name) return false;
  if (!name.empty() && IsSeparator(name.front())) return false;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return false;
  std::size_t start = 0;
  // The "<=" also visits the empty component after a trailing separator; "a/.." splits into "a"
  // and ".." and is refused, while "..b" and "." pass.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string EntryNameToRelativePath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    // Only "\" is changed; "/" is already this file system's separator.
    if (c == '\\') c = '/';
  }
  return path;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = ValidSequenceLength(text, i);
    if (len == 0) {
      // A byte outside any valid sequence is escaped as its own value, one escape per byte.
      AppendEscape(out, "\\x", static_cast<std::uint8_t>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t code = CodePointAt(text, i, len);
    if (!Steers(code)) {
      out.append(text.substr(i, len));
    } else if (code < 0x80) {
      AppendEscape(out, "\\x", static_cast<unsigned>(code), 2);
    } else {
      AppendEscape(out, "\\u", static_cast<unsigned>(code), 4);
    }
    i += len;
  }
  return out;
}

}  // namespace pack
