#include "support/unique_name.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace datamend {
namespace {

constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t kCharacterCount = sizeof kCharacters - 1;

// Where the kernel gives no random bytes (a seccomp filter that refuses the
// call), a mix of the clock and a counter still makes two draws differ;
// the exclusive make is what keeps a guessed name harmless.
uint64_t FallbackBits() {
  static std::atomic<uint64_t> counter{0};
  struct timespec now {};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(::getpid()) << 44) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15);
  // A finaliser of a well-known 64-bit mixer: every input bit reaches
  // every output bit.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCD;
  x ^= x >> 33;
  return x;
}

}  // namespace

uint64_t RandomBits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = FallbackBits();
  }
  return bits;
}

std::string UniqueNamePart() {
  uint64_t bits = RandomBits();
  std::string part(kUniquePartLength, '\0');
  for (char& c : part) {
    c = kCharacters[bits % kCharacterCount];
    bits /= kCharacterCount;
  }
  return part;
}

bool IsUniqueNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace datamend
