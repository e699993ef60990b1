#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace datamend::codec::testing {
namespace {

struct CorpusCase {
  const char* name;
  Bytes data;
};

std::vector<CorpusCase> Corpus() {
  return {
      {"empty", {}},
      {"one byte", {0x7A}},
      {"text", TextBytes(120000, 11)},
      {"random", RandomBytes(100000, 12)},
      {"long runs", Bytes(200000, 0)},
      {"records past one window slide", RecordBytes(65274 + 5000, 13)},
      {"mixed 10 MB", MixedBytes(10u << 20, 14)},
  };
}

TEST(Deflate, EveryLevelRoundTripsThroughZlibAndOurInflate) {
  for (const auto& c : Corpus()) {
    for (int level = 1; level <= 9; ++level) {
      if (c.data.size() > (1u << 20) && level != 1 && level != 6 && level != 9) continue;
      const Deflated d = DeflateWithCodec(c.data, level);
      ASSERT_EQ(d.size, d.out.size()) << c.name << " level " << level;
      EXPECT_TRUE(d.traces.empty()) << c.name << " level " << level << ": " << d.traces.front();
      if (d.entry.method == kMethodStored) {
        EXPECT_EQ(d.out, c.data) << c.name << " level " << level;
        continue;
      }
      EXPECT_EQ(ZlibRawInflate(d.out, c.data.size()), c.data) << c.name << " level " << level;
      const Decoded ours = DecodeMember(kMethodDeflated, d.out, static_cast<uint32_t>(c.data.size()));
      EXPECT_EQ(Crc(ours.out), Crc(c.data)) << c.name << " level " << level;
      EXPECT_EQ(ours.out.size(), c.data.size()) << c.name << " level " << level;
    }
  }
}

}  // namespace
}  // namespace datamend::codec::testing
