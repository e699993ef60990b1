#pragma once
// The characters of the GBK code page and their Unicode code points, as
// constant data of the library. The build makes the data
// (gbk_table_generator.cpp) from the C library's own converter, so text
// converts through these tables as that converter converts it; at run time
// nothing is opened, built or locked, and a forked child finds the tables
// as whole as its parent did. The arrays are integers only, initialised by
// the compiler: read-only data that loading the library neither runs code
// for nor relocates.
//
// What the generator checked of the converter, and the code that reads
// the tables relies on:
//   - every byte below 0x80 is itself, both ways;
//   - a lead byte (0x81 to 0xFE) is never a character alone;
//   - every character is one code point of the Basic Multilingual Plane,
//     and its way back to the page is as long as the character itself;
//   - no surrogate has a form in the page, nor has a code point beyond the
//     plane, but for the few it drops (kGbkFirstDropped..kGbkLastDropped).
#include <cstdint>

namespace projectdb {

inline constexpr unsigned kGbkFirstHigh = 0x80;  // the first byte that is not ASCII
inline constexpr unsigned kGbkFirstLead = 0x81;
inline constexpr unsigned kGbkLastLead = 0xFE;
inline constexpr unsigned kGbkLeads = kGbkLastLead - kGbkFirstLead + 1;
// Every byte after a lead byte has a place, so a lookup tests none of them.
inline constexpr unsigned kGbkTrails = 256;
// The code points of the Basic Multilingual Plane, the only ones with a
// form in the page.
inline constexpr unsigned kPlaneCodePoints = 0x10000;
// The tag characters: the converter takes them, from UTF-8 or UTF-16, and
// writes nothing for them.
inline constexpr char32_t kGbkFirstDropped = 0xE0000;
inline constexpr char32_t kGbkLastDropped = 0xE007F;

// The code point of each byte from 0x80 on that stands alone; 0 for none.
extern const char16_t kGbkSingleByte[256 - kGbkFirstHigh];
// The code point of lead, trail at (lead - kGbkFirstLead) * kGbkTrails +
// trail; 0 for none.
extern const char16_t kGbkDoubleByte[kGbkLeads * kGbkTrails];
// The GBK form of each code point from 0x80 on: 0 for none, a value below
// 0x100 for a single byte, else lead << 8 | trail. One flat array: a
// lookup is one load, and of its 128 KiB a text touches only the pages of
// the characters it holds.
extern const uint16_t kGbkOfCodePoint[kPlaneCodePoints];

// The code point of a byte from 0x80 on that is no lead byte; 0 for none.
inline char16_t GbkSingleByte(uint8_t byte) {
  return kGbkSingleByte[byte - kGbkFirstHigh];
}

// The code point of the double-byte character lead, trail (lead 0x81 to
// 0xFE); 0 for none.
inline char16_t GbkDoubleByte(uint8_t lead, uint8_t trail) {
  return kGbkDoubleByte[(lead - kGbkFirstLead) * kGbkTrails + trail];
}

// The GBK form of a code point of the plane from 0x80 on, as
// kGbkOfCodePoint holds it.
inline uint16_t GbkOfCodePoint(char16_t codePoint) {
  return kGbkOfCodePoint[codePoint];
}

}  // namespace projectdb
