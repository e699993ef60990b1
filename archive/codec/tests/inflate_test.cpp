/*
 * Compresses each sample with zlib's raw deflate at every level from 0 to 9, using the sample's
 * own strategy. It then runs the result through the deflate member decoder and checks that the
 * output length and CRC match the original. The whole suite repeats for each of the three
 * destination kinds.
 */
#include <gtest/gtest.h>

#include "codec/codec_errors.h"
#include "codec_test_support.h"

namespace datamend::codec::testing {
namespace {

// One input together with the zlib strategy that compresses it, so that some cases force fixed
// blocks, run-length-only matches or literals only.
struct ZlibCase {
  const char* name;
  Bytes data;
  int strategy;
};

std::vector<ZlibCase> ZlibCases() {
  return {
      {"empty", {}, Z_DEFAULT_STRATEGY},
      {"one byte", {0x41}, Z_DEFAULT_STRATEGY},
      {"text", TextBytes(100000, 1), Z_DEFAULT_STRATEGY},
      {"text fixed blocks", TextBytes(70000, 2), Z_FIXED},
      {"records", RecordBytes(300000, 3), Z_DEFAULT_STRATEGY},
      {"random (stored blocks)", RandomBytes(200000, 4), Z_DEFAULT_STRATEGY},
      {"long run", Bytes(150000, 0x20), Z_DEFAULT_STRATEGY},
      {"runs by rle", MixedBytes(300000, 5), Z_RLE},
      {"literals only", TextBytes(40000, 6), Z_HUFFMAN_ONLY},
      {"mixed 10 MB", MixedBytes(10u << 20, 7), Z_DEFAULT_STRATEGY},
  };
}

class Inflate : public ::testing::TestWithParam<Destination> {};

TEST_P(Inflate, DecodesZlibRawStreamsOfEveryLevel) {
  for (const auto& c : ZlibCases()) {
    for (int level = 0; level <= 9; ++level) {
      // Inputs over 1 MiB, which here means only the 10 MB mixed case, skip every level except 0,
      // 1, 6 and 9.
      if (c.data.size() > (1u << 20) && level != 0 && level != 1 && level != 6 && level != 9) continue;
      // Moving storage copies all output on every loan: small cases suffice.
      if (c.data.size() > (1u << 20) && GetParam() == Destination::kLentMoving) continue;
      const Bytes z = ZlibRawDeflate(c.data, level, c.strategy);
      // Declares the exact original length as the uncompressed size and passes no flags.
      const Decoded d = DecodeMember(kMethodDeflated, z, static_cast<uint32_t>(c.data.size()), 0, GetParam());
      ASSERT_EQ(d.out.size(), c.data.size()) << c.name << " level " << level;
      EXPECT_EQ(Crc(d.out), Crc(c.data)) << c.name << " level " << level;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, Inflate,
                         ::testing::Values(Destination::kBlocks, Destination::kLent,
                                           Destination::kLentMoving),
                         DestinationName);

}  // namespace
}  // namespace datamend::codec::testing
