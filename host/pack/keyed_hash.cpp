/*
 * Hashes bytes under a two-word key and makes random keys. KeyedHash seeds four state words from
 * the key and fixed constants, absorbs the input as little-endian 64-bit words with two rounds
 * each, then runs four finishing rounds and folds the state into one word. RandomHashKey fills a
 * key from getrandom and mixes in the steady clock.
 */
#include "pack/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace pack {
namespace {

// The initial state: "somepseudorandomlygeneratedbytes", as the algorithm fixes it.
constexpr std::uint64_t kInit0 = 0x736f6d6570736575ULL;
constexpr std::uint64_t kInit1 = 0x646f72616e646f6dULL;
constexpr std::uint64_t kInit2 = 0x6c7967656e657261ULL;
constexpr std::uint64_t kInit3 = 0x7465646279746573ULL;
constexpr int kCompressionRounds = 2;
constexpr int kFinalisationRounds = 4;
constexpr std::uint64_t kFinalisationMark = 0xFF;

// Round mixes the four words by add, rotate and xor; Absorb xors a word into v3 before the rounds
// and into v0 after them.
struct State {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void Absorb(std::uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < kCompressionRounds; ++i) Round();
    v0 ^= word;
  }
};

// With n below 8 the high bytes stay zero; n of 0 gives 0.
std::uint64_t ReadLe64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t KeyedHash(const HashKey& key, std::span<const std::uint8_t> bytes) {
  State s{key[0] ^ kInit0, key[1] ^ kInit1, key[0] ^ kInit2, key[1] ^ kInit3};
  // For 11 bytes, whole is 8: one full word is absorbed, then a last word holding the 3 remaining
  // bytes with 11 in its top byte. An empty input absorbs only that last word, which is zero.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Absorb(ReadLe64(bytes.data() + i, 8));
  // The last word: the remaining bytes, and the length's low byte on top.
  s.Absorb(ReadLe64(bytes.data() + whole, bytes.size() - whole) |
           (static_cast<std::uint64_t>(bytes.size()) << 56));
  s.v2 ^= kFinalisationMark;
  for (int i = 0; i < kFinalisationRounds; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashKey RandomHashKey() {
  // Zeroed, so key bytes that getrandom did not supply stay zero before the clock is mixed in.
  HashKey key{};
  std::uint8_t bytes[sizeof key];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // no source: what was got, mixed with the clock, still differs per run
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(key.data(), bytes, got);
  key[0] ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return key;
}

}  // namespace pack
