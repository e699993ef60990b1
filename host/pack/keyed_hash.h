#pragma once
// SipHash-2-4: a hash of bytes under a secret key. The pack index orders
// entries by the hash of their names; with a key the pack's author cannot
// know, no pack can make many different names share a hash and so turn
// lookups into walks over the whole pack.

#include <array>
#include <cstdint>
#include <span>

namespace pack {

using HashKey = std::array<std::uint64_t, 2>;

std::uint64_t KeyedHash(const HashKey& key, std::span<const std::uint8_t> bytes);

// A key from the system's random source, different for every call.
HashKey RandomHashKey();

}  // namespace pack
