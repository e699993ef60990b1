#pragma once
// The characters of the GBK code page and their Unicode code points, read
// once from the system's converter itself. Text made only of characters
// these tables hold converts through them exactly as the converter would
// convert it (the code page has no shift states, so a text converts
// character by character); anything else is left to the converter.
#include <cstdint>
#include <vector>

namespace projectdb {

class GbkTables {
 public:
  // The tables of the process, built on first use by the thread that needs
  // them first; null while that build runs (another thread's text takes
  // the converter's path meanwhile, rather than wait). Without a converter
  // for the code page they hold nothing and every text takes the
  // converter's path (which then reports the missing converter).
  static const GbkTables* Find();

  // The code point of the double-byte character lead, trail (lead 0x81 to
  // 0xFE); 0 when the converter has none.
  char16_t DoubleByte(uint8_t lead, uint8_t trail) const {
    return doubleByte_.empty() ? 0 : doubleByte_[(lead - kFirstLead) * kByteValues + trail];
  }
  // The code point of a single byte from 0x80 on; 0 when the converter has
  // none (every byte below 0x80 is itself).
  char16_t SingleByte(uint8_t byte) const { return singleByte_.empty() ? 0 : singleByte_[byte - kFirstHigh]; }
  // The GBK form of a code point from 0x80 on: 0 when the converter gives
  // none, a value below 0x100 for a single byte, else lead << 8 | trail.
  uint16_t FromCodePoint(char16_t codePoint) const {
    return fromCodePoint_.empty() ? 0 : fromCodePoint_[codePoint];
  }

 private:
  GbkTables();

  static constexpr unsigned kFirstLead = 0x81;
  static constexpr unsigned kLastLead = 0xFE;
  static constexpr unsigned kFirstHigh = 0x80;
  static constexpr unsigned kByteValues = 256;

  std::vector<char16_t> doubleByte_;     // (lead - 0x81) * 256 + trail
  std::vector<char16_t> singleByte_;     // byte - 0x80
  std::vector<uint16_t> fromCodePoint_;  // every code point of the Basic Multilingual Plane
};

}  // namespace projectdb
