#include "pack/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The reference answers of SipHash-2-4 for the key 00 01 .. 0F and the
// messages 00 01 .. (n - 1): the index's hash is the real one, not a weaker
// look-alike.
TEST(KeyedHash, GivesTheReferenceAnswers) {
  const pack::HashKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726FDB47DD0E0E31ULL},
      {1, 0x74F839C593DC67FDULL},
      {15, 0xA129CA6149BE45E5ULL},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(pack::KeyedHash(key, message), c.hash) << c.length;
  }
}

TEST(KeyedHash, EveryKeyIsNew) {
  EXPECT_NE(pack::RandomHashKey(), pack::RandomHashKey());
}

}  // namespace
