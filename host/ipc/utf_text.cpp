#include "ipc/utf_text.h"

#include <cstdint>

namespace panehost::ipc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateEnd = 0xE000;
constexpr char32_t kFirstSupplementary = 0x10000;

bool IsHigh(char16_t u) {
  return u >= kHighSurrogateFirst && u < kLowSurrogateFirst;
}
bool IsLow(char16_t u) {
  return u >= kLowSurrogateFirst && u < kSurrogateEnd;
}

// How many UTF-16 units `cp` takes: one, or a surrogate pair.
size_t Utf16UnitCount(char32_t cp) {
  return cp < kFirstSupplementary ? 1 : 2;
}

// Writes the UTF-16 units of `cp` at `out` (room for Utf16UnitCount(cp));
// returns how many.
size_t EncodeUtf16(char32_t cp, char16_t* out) {
  if (cp < kFirstSupplementary) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= kFirstSupplementary;
  out[0] = static_cast<char16_t>(kHighSurrogateFirst + (cp >> 10));
  out[1] = static_cast<char16_t>(kLowSurrogateFirst + (cp & 0x3FF));
  return 2;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < kFirstSupplementary) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// How many UTF-8 bytes AppendUtf8 makes of `cp`.
size_t Utf8ByteCount(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < kFirstSupplementary ? 3 : 4;
}

// Calls `fn` with each code point of `utf16`: a surrogate pair joined, a
// lone surrogate as the replacement character.
template <typename Fn>
void ForEachCodePoint(std::u16string_view utf16, Fn fn) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (IsHigh(u) && i + 1 < utf16.size() && IsLow(utf16[i + 1])) {
      fn(kFirstSupplementary + ((static_cast<char32_t>(u - kHighSurrogateFirst) << 10) |
                                static_cast<char32_t>(utf16[i + 1] - kLowSurrogateFirst)));
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      fn(kReplacement);
    } else {
      fn(u);
    }
  }
}

// Decodes one UTF-8 sequence at `i`, advancing `i`; overlong forms,
// surrogates and truncated sequences give the replacement character and
// consume one byte, so decoding resynchronises at the next byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = kFirstSupplementary;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + extra >= s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > kMaxCodePoint || (cp >= kHighSurrogateFirst && cp < kSurrogateEnd)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  char16_t units[2];
  while (i < utf8.size()) out.append(units, EncodeUtf16(DecodeUtf8(utf8, i), units));
  return out;
}

size_t Utf16LengthOfUtf8(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) units += Utf16UnitCount(DecodeUtf8(utf8, i));
  return units;
}

size_t Utf8ToUtf16Part(std::string_view utf8, size_t& pos, char16_t* out, size_t room) {
  size_t written = 0;
  while (pos < utf8.size()) {
    size_t next = pos;
    const char32_t cp = DecodeUtf8(utf8, next);
    if (written + Utf16UnitCount(cp) > room) break;
    written += EncodeUtf16(cp, out + written);
    pos = next;
  }
  return written;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  // Sized first, so a large text is converted into one allocation of just
  // the right size.
  size_t bytes = 0;
  ForEachCodePoint(utf16, [&bytes](char32_t cp) { bytes += Utf8ByteCount(cp); });
  std::string out;
  out.reserve(bytes);
  ForEachCodePoint(utf16, [&out](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

}  // namespace panehost::ipc
