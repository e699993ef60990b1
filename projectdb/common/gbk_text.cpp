#include "common/gbk_text.h"

#include <cstring>
#include <optional>

#include "common/gbk_tables.h"
#include "common/utf8_units.h"
#include "support/ascii_text.h"

namespace projectdb {
namespace {

constexpr char kReplacement = '?';
// The longest UTF-8 form of one GBK byte: the single byte 0x80 is the
// euro sign, three bytes in UTF-8.
constexpr size_t kMostUtf8PerGbkByte = 3;
constexpr uint64_t kHighBits = 0x8080808080808080;
// One character of UTF-8 that is refused is replaced together with at most
// this many continuation bytes after its first byte.
constexpr size_t kMostUtf8ContinuationsReplaced = 3;
constexpr size_t kUtf16UnitBytes = 2;
constexpr char16_t kFirstHighSurrogate = 0xD800;
constexpr char16_t kLastHighSurrogate = 0xDBFF;
constexpr char16_t kFirstLowSurrogate = 0xDC00;
constexpr char16_t kLastLowSurrogate = 0xDFFF;
constexpr char32_t kFirstBeyondPlane = 0x10000;
// A lead byte and a byte from 0x40 to 0xFE but DEL make a code of the
// double-byte range, whether the page gives it a character or not.
constexpr uint8_t kFirstCodeTrail = 0x40;
constexpr uint8_t kLastCodeTrail = 0xFE;
constexpr uint8_t kNoCodeTrail = 0x7F;

// The code point of the GBK character at `in` (at most `left` bytes, at
// least one) and its length; 0 when no character of the page begins there
// (a lead byte at the end has none: the single-byte table holds nothing
// for it). Beyond ASCII nearly every character is a double-byte one.
inline char16_t DecodeGbk(const uint8_t* in, size_t left, size_t& length) {
  if (IsGbkLeadByte(in[0]) && left >= 2) [[likely]] {
    length = 2;
    return GbkDoubleByte(in[0], in[1]);
  }
  length = 1;
  return GbkSingleByte(in[0]);
}

// The bytes one "?" stands for when no GBK character begins at `at`: a
// code of the double-byte range that has no character is dropped whole, so
// its trail byte is not read as a character of its own.
size_t RefusedGbkLength(const uint8_t* at, size_t left) {
  const bool codeOfTheRange = left >= 2 && IsGbkLeadByte(at[0]) && at[1] >= kFirstCodeTrail &&
                              at[1] <= kLastCodeTrail && at[1] != kNoCodeTrail;
  return codeOfTheRange ? 2 : 1;
}

// The bytes one "?" stands for when the UTF-8 at `at` has no GBK form: the
// byte there and the continuation bytes after it, as one character.
size_t RefusedUtf8Length(const uint8_t* at, size_t left) {
  size_t n = 1;
  while (n < left && n <= kMostUtf8ContinuationsReplaced && IsUtf8Continuation(at[n])) ++n;
  return n;
}

// The length of the character at `in` (at most `left` bytes) when it is
// UTF-8 of one that the page drops (kGbkFirstDropped to kGbkLastDropped, all
// four bytes long); 0 for any other bytes.
size_t DroppedUtf8Length(const uint8_t* in, size_t left) {
  if (left < 4 || (in[0] & 0xF8) != 0xF0) return 0;
  if (!IsUtf8Continuation(in[1]) || !IsUtf8Continuation(in[2]) || !IsUtf8Continuation(in[3])) return 0;
  const char32_t codePoint = static_cast<char32_t>((in[0] & 0x07) << 18 | (in[1] & 0x3F) << 12 |
                                                   (in[2] & 0x3F) << 6 | (in[3] & 0x3F));
  return codePoint >= kGbkFirstDropped && codePoint <= kGbkLastDropped ? 4 : 0;
}

// True when the surrogates `high`, `low` make a character the page drops.
bool IsDroppedPair(char16_t high, char16_t low) {
  if (high < kFirstHighSurrogate || high > kLastHighSurrogate) return false;
  if (low < kFirstLowSurrogate || low > kLastLowSurrogate) return false;
  const char32_t codePoint =
      kFirstBeyondPlane + ((high - kFirstHighSurrogate) << 10 | (low - kFirstLowSurrogate));
  return codePoint >= kGbkFirstDropped && codePoint <= kGbkLastDropped;
}

// Writes the GBK form `form` (as GbkOfCodePoint gives it, not 0) at `out`;
// the bytes written.
size_t PutGbk(uint16_t form, uint8_t* out) {
  if (form < 0x100) {
    out[0] = static_cast<uint8_t>(form);
    return 1;
  }
  out[0] = static_cast<uint8_t>(form >> 8);
  out[1] = static_cast<uint8_t>(form);
  return 2;
}

// Ends `out` at `end`, which points into its storage.
void EndAt(std::string& out, const uint8_t* end) {
  out.resize(static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(out.data())));
}

// Whether `codePoint`, the character of the `length` GBK bytes at `in`,
// leads back to those very bytes. A code page may map two byte sequences to
// one character; only a form that leads back names the same thing. (No way
// back differs in length from its character, so this compares the whole.)
bool LeadsBack(char16_t codePoint, const uint8_t* in, size_t length) {
  const uint16_t form = GbkOfCodePoint(codePoint);
  uint8_t back[2];
  return form != 0 && PutGbk(form, back) == length && std::memcmp(back, in, length) == 0;
}

// The UTF-8 form of GBK text into `out`. Without `exact`, each sequence
// that is no character of the page becomes one "?"; with it, the first such
// sequence, or a character that does not lead back to the same bytes, ends
// the conversion with false.
bool GbkToUtf8Into(std::string_view gbk, std::string& out, bool exact) {
  out.resize(gbk.size() * kMostUtf8PerGbkByte);
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const uint8_t*>(gbk.data());
  const size_t size = gbk.size();
  for (size_t i = 0; i < size;) {
    if (in[i] < 0x80) {
      *o++ = in[i++];
      continue;
    }
    size_t length = 0;
    const char16_t codePoint = DecodeGbk(in + i, size - i, length);
    if (codePoint == 0 || (exact && !LeadsBack(codePoint, in + i, length))) {
      if (exact) return false;
      *o++ = kReplacement;
      i += RefusedGbkLength(in + i, size - i);
      continue;
    }
    o += EncodeUtf8(codePoint, o);
    i += length;
  }
  EndAt(out, o);
  return true;
}

}  // namespace

bool IsAsciiText(std::string_view text) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  GbkToUtf8(gbk, out);
  return out;
}

void GbkToUtf8(std::string_view gbk, std::string& out) {
  if (IsAsciiText(gbk)) {
    out.assign(gbk);
    return;
  }
  (void)GbkToUtf8Into(gbk, out, false);
}

std::optional<std::string> GbkToUtf8Exact(std::string_view gbk) {
  if (IsAsciiText(gbk)) return std::string(gbk);
  std::string out;
  if (!GbkToUtf8Into(gbk, out, true)) return std::nullopt;
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  Utf8ToGbk(utf8, out);
  return out;
}

void Utf8ToGbk(std::string_view utf8, std::string& out) {
  if (IsAsciiText(utf8)) {
    out.assign(utf8);
    return;
  }
  // No character grows on the way to GBK, and "?" stands for one byte or
  // more.
  out.resize(utf8.size());
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t size = utf8.size();
  for (size_t i = 0; i < size;) {
    if (in[i] < 0x80) {
      *o++ = in[i++];
      continue;
    }
    // Only the shortest form of a character of the plane can have a GBK
    // form: the page has nothing beyond it.
    char16_t codePoint = 0;
    const size_t length = DecodeUtf8(in + i, size - i, codePoint);
    const uint16_t form = length == 0 ? 0 : GbkOfCodePoint(codePoint);
    if (form == 0) {
      const size_t dropped = DroppedUtf8Length(in + i, size - i);
      if (dropped == 0) *o++ = kReplacement;
      i += dropped != 0 ? dropped : RefusedUtf8Length(in + i, size - i);
      continue;
    }
    o += PutGbk(form, o);
    i += length;
  }
  EndAt(out, o);
}

std::string Utf16LeToGbk(std::span<const uint8_t> utf16le) {
  // An odd last byte is half a unit, and dropped.
  const size_t size = utf16le.size() & ~(kUtf16UnitBytes - 1);
  bool ascii = true;
  for (size_t i = 0; i < size && ascii; i += kUtf16UnitBytes) {
    ascii = utf16le[i + 1] == 0 && utf16le[i] < 0x80;
  }
  if (ascii) {
    std::string out(size / kUtf16UnitBytes, '\0');
    for (size_t i = 0; i < size; i += kUtf16UnitBytes) {
      out[i / kUtf16UnitBytes] = static_cast<char>(utf16le[i]);
    }
    return out;
  }
  // Unit by unit: a surrogate has no GBK form, nor has the character
  // beyond the plane that a pair of them makes (unless the page drops it),
  // so each surrogate becomes one "?" of its own, whether paired or not.
  auto unitAt = [&](size_t i) { return static_cast<char16_t>(utf16le[i] | utf16le[i + 1] << 8); };
  std::string out(size, '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < size; i += kUtf16UnitBytes) {
    const char16_t unit = unitAt(i);
    if (unit < 0x80) {
      *o++ = static_cast<uint8_t>(unit);
      continue;
    }
    const uint16_t form = GbkOfCodePoint(unit);
    if (form != 0) {
      o += PutGbk(form, o);
    } else if (i + kUtf16UnitBytes < size && IsDroppedPair(unit, unitAt(i + kUtf16UnitBytes))) {
      i += kUtf16UnitBytes;
    } else {
      *o++ = kReplacement;
    }
  }
  EndAt(out, o);
  return out;
}

std::string TrimControl(std::string_view text) {
  return std::string(datamend::TrimBlanks(text));
}

std::string GbkUpperCase(std::string_view gbk) {
  std::string out(gbk);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<uint8_t>(out[i]);
    if (IsGbkLeadByte(c)) {
      ++i;  // the trail byte belongs to the character
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

size_t GbkPrefixLength(std::string_view gbk, size_t limit) {
  if (gbk.size() <= limit) return gbk.size();
  size_t i = 0;
  while (i < limit) {
    const size_t width = IsGbkLeadByte(static_cast<uint8_t>(gbk[i])) && i + 1 < gbk.size() ? 2 : 1;
    if (i + width > limit) break;
    i += width;
  }
  return i;
}

}  // namespace projectdb
