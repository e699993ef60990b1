/*
 * Checks the pack format's basic pieces against hand-worked expectations: the body checksum, which
 * rotates a 32-bit sum left by two and xors in each little-endian 4-byte group, its continuation
 * over pieces, and the name scramble together with its inverse. SerialChecksum restates the
 * checksum one group at a time, so the library's result can be compared at every length and at an
 * unaligned start.
 */
#include "pack/pack_format.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {
using pack_test::Bytes;
using pack_test::NoiseBytes;
using pack_test::ToBytes;

// Worked case "abcde": the first group is 0x64636261, rotated left by two it becomes 0x918D8985,
// and xor with the lone 0x65 gives 0x918D89E0; a short last group fills only its low bytes, as
// "abc" giving 0x00636261 shows.
TEST(PackChecksum, MatchesKnownValuesIncludingPartialLastGroup) {
  struct Case {
    const char* body;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0x00000061u},
      {"abc", 0x00636261u},
      {"abcd", 0x64636261u},
      {"abcde", 0x918D89E0u},
      // Two full groups: (0x64636261 rotl 2) xor 0x68676665.
      {"abcdefgh", 0xF9EAEFE0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::PackChecksum(ToBytes(c.body)), c.expected) << c.body;
  }
}

// The checksum as defined: one little-endian group at a time.
std::uint32_t SerialChecksum(const Bytes& body) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < body.size(); i += 4) {
    std::uint32_t group = 0;
    // Positions past the end stay zero, which is the padding the expected values above rely on.
    for (std::size_t k = 0; k < 4 && i + k < body.size(); ++k) group |= std::uint32_t{body[i + k]} << (8 * k);
    h = ((h << 2) | (h >> 30)) ^ group;
  }
  return h;
}

TEST(PackChecksum, AgreesWithTheGroupByGroupDefinitionAtEveryLength) {
  const Bytes body = NoiseBytes(1000, 1);
  for (std::size_t len = 0; len <= body.size(); ++len) {
    const Bytes prefix(body.begin(), body.begin() + static_cast<long>(len));
    ASSERT_EQ(pack::PackChecksum(prefix), SerialChecksum(prefix)) << "length " << len;
  }
  // An unaligned start.
  EXPECT_EQ(pack::PackChecksum(std::span(body).subspan(3)),
            SerialChecksum(Bytes(body.begin() + 3, body.end())));
}

// A pack is checked as it is read, piece by piece.
TEST(PackChecksum, ContinuesOverPiecesAsOverTheWhole) {
  const Bytes body = NoiseBytes(300, 5);
  struct Case {
    std::size_t prefix;  // a multiple of 4
    std::size_t end;
  };
  // Every prefix is a multiple of 4, so the first piece always ends on a group boundary; the cases
  // cover empty pieces, pieces ending in a partial group, and ends at the full 300.
  const Case cases[] = {
      {0, 0},    {0, 7},    {4, 4},     {4, 5},     {8, 71},    {60, 64},   {64, 128},
      {64, 129}, {68, 300}, {128, 193}, {132, 299}, {296, 300}, {300, 300},
  };
  for (const Case& c : cases) {
    const std::span<const std::uint8_t> all(body);
    EXPECT_EQ(pack::PackChecksumContinue(pack::PackChecksum(all.first(c.prefix)),
                                         all.subspan(c.prefix, c.end - c.prefix)),
              SerialChecksum(Bytes(body.begin(), body.begin() + static_cast<long>(c.end))))
        << c.prefix << ".." << c.end;
  }
}

TEST(PackChecksum, ChangesWhenAnyByteChanges) {
  const Bytes body = ToBytes("entries of a small pack, 33 bytes");
  const std::uint32_t original = pack::PackChecksum(body);
  for (std::size_t i = 0; i < body.size(); ++i) {
    Bytes changed = body;
    // One flipped bit stays a one-bit difference under each later rotation and xor, so it can
    // never cancel out, and the sum must change at every position.
    changed[i] ^= 0x01;
    EXPECT_NE(pack::PackChecksum(changed), original) << "byte " << i;
  }
}

TEST(NameScramble, StoresAbcAsKnownBytes) {
  Bytes name = ToBytes("abc");
  // The key 3 is the name's length: 'a' xor 3 gives 0x62, then 'b' xor 'a' gives 0x03 and 'c' xor
  // 'b' gives 0x01.
  pack::EncodeName(name, 3);
  EXPECT_EQ(name, (Bytes{0x62, 0x03, 0x01}));
  pack::DecodeName(name, 3);
  EXPECT_EQ(name, ToBytes("abc"));
}

TEST(NameScramble, DecodeUndoesEncodeForEveryKeyAndUtf8Names) {
  const std::string names[] = {"", "a", "页面\\首页.html", std::string(255, 'x'), "\x01\xFF\x80"};
  for (const std::string& text : names) {
    const Bytes plain = ToBytes(text);
    for (int key = 0; key < 256; ++key) {
      Bytes b = plain;
      pack::EncodeName(b, static_cast<std::uint8_t>(key));
      pack::DecodeName(b, static_cast<std::uint8_t>(key));
      ASSERT_EQ(b, plain) << text << " key " << key;
    }
  }
}

TEST(NameScramble, LaterBytesDependOnThePlainBytesBefore) {
  // "首" is E9 A6 96 in UTF-8: the first stored byte is E9 xor L, then each
  // byte is xored with the plain byte before it.
  Bytes name = ToBytes("首");
  pack::EncodeName(name, 3);
  EXPECT_EQ(name, (Bytes{0xE9 ^ 3, 0xA6 ^ 0xE9, 0x96 ^ 0xA6}));
}

}  // namespace
