#pragma once
// One character of the Basic Multilingual Plane in UTF-8, one to three
// bytes, in and out. Only the shortest form of a character that is no
// surrogate counts as one.
#include <cstddef>
#include <cstdint>

namespace projectdb {

inline bool IsUtf8Continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The bytes of the character at `in` (at most `left` of them) and its code
// point; 0 when they are no such character.
inline size_t DecodeUtf8(const uint8_t* in, size_t left, char16_t& codePoint) {
  if (left == 0) return 0;
  const uint8_t lead = in[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && IsUtf8Continuation(in[1])) {
    codePoint = static_cast<char16_t>((lead & 0x1F) << 6 | (in[1] & 0x3F));
    return 2;
  }
  if ((lead & 0xF0) == 0xE0 && left >= 3 && IsUtf8Continuation(in[1]) && IsUtf8Continuation(in[2])) {
    codePoint = static_cast<char16_t>((lead & 0x0F) << 12 | (in[1] & 0x3F) << 6 | (in[2] & 0x3F));
    const bool overlong = codePoint < 0x800;
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return overlong || surrogate ? 0 : 3;
  }
  return 0;
}

// Writes the character's bytes at `out`; their number.
inline size_t EncodeUtf8(char16_t codePoint, uint8_t* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<uint8_t>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | codePoint >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(0xE0 | codePoint >> 12);
  out[1] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
  return 3;
}

}  // namespace projectdb
