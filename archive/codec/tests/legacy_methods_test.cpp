#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "test_encoders.h"

namespace datamend::codec::testing {
namespace {

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  Bytes with144 = TextBytes(3000, 21);
  for (size_t i = 0; i < with144.size(); i += 37) with144[i] = 144;
  return {
      {"one byte", {0x42}},
      {"text", TextBytes(6000, 22)},
      {"records", RecordBytes(5000, 23)},
      {"random", RandomBytes(3000, 24)},
      {"long run", Bytes(2000, 0x55)},
      {"DLE bytes", with144},
  };
}

TEST(Unshrink, DecodesLzwStreamsThroughEveryCodeWidth) {
  std::vector<Sample> samples = Samples();
  // Long enough to widen the codes to 13 bits and fill the code table.
  samples.push_back({"text filling the table", TextBytes(200000, 25)});
  samples.push_back({"random filling the table", RandomBytes(60000, 26)});
  for (const auto& s : samples) {
    const Decoded d = DecodeMember(kMethodShrunk, ShrinkEncode(s.data), static_cast<uint32_t>(s.data.size()));
    EXPECT_EQ(Crc(d.out), Crc(s.data)) << s.name;
    EXPECT_EQ(d.out.size(), s.data.size()) << s.name;
  }
}

Bytes Codes9(std::initializer_list<unsigned> codes) {
  BitWriter bw;
  for (unsigned c : codes) bw.Put(c, 9);
  return bw.Finish();
}

TEST(Unshrink, PartialClearFreesOnlyLeafCodes) {
  // a b "ab" a | clear | c "ac" "ab": 257 ("ab") is the prefix of 259 and
  // survives; 258 and 259 are freed, so 258 is reassigned to "ac".
  const Bytes stream = Codes9({'a', 'b', 257, 'a', 256, 2, 'c', 258, 257});
  const std::string expected = "ababacacab";
  const Decoded d = DecodeMember(kMethodShrunk, stream, static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(std::string(d.out.begin(), d.out.end()), expected);
}

TEST(Unshrink, EndsOnInvalidDataWithoutOverrun) {
  struct Case {
    const char* name;
    Bytes stream;
    std::string expected;
  };
  BitWriter widen;
  widen.Put('x', 9);
  unsigned width = 9;
  for (int i = 0; i < 6; ++i) {
    widen.Put(256, width);
    widen.Put(1, width);
    ++width;
  }
  widen.Put('y', 14);
  const Case cases[] = {
      // Codes wider than 13 bits do not exist.
      {"more than four widenings", widen.Finish(), "x"},
      // After the clear, code 257 and the previous code are both free: the
      // chain never reaches a byte, and the stack bound ends the member.
      {"prefix chain without end", Codes9({'a', 'b', 257, 256, 2, 257}), "abab"},
      {"empty stream", {}, ""},
  };
  for (const auto& c : cases) {
    const Decoded d = DecodeMember(kMethodShrunk, c.stream, 100000);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), c.expected) << c.name;
  }
}

TEST(Unreduce, DecodesEveryFactorWithAndWithoutFollowerSets) {
  for (unsigned f = 1; f <= 4; ++f) {
    for (unsigned followers : {0u, 3u, 63u}) {
      for (const auto& s : Samples()) {
        const Bytes z = ReduceEncode(s.data, f, followers);
        const Decoded d = DecodeMember(static_cast<uint16_t>(kMethodReduced1 + f - 1), z,
                                       static_cast<uint32_t>(s.data.size()));
        EXPECT_EQ(Crc(d.out), Crc(s.data)) << s.name << " factor " << f << " followers " << followers;
      }
    }
  }
}

TEST(Unreduce, CopyBeforeFirstByteGivesZerosAndSurplusIsTooLarge) {
  // DLE, V = 1 (length 4), distance 1 + 9: reaches before the member.
  BitWriter bw;
  for (int x = 255; x >= 0; --x) bw.Put(0, 6);
  for (uint8_t s : {uint8_t{'A'}, uint8_t{144}, uint8_t{1}, uint8_t{9}}) bw.Put(s, 8);
  const Bytes z = bw.Finish();
  const Decoded d = DecodeMember(kMethodReduced1, z, 5);
  EXPECT_EQ(d.out, (Bytes{'A', 0, 0, 0, 0}));
  // The same copy with only 3 bytes declared passes the size.
  EXPECT_THROW(DecodeMember(kMethodReduced1, z, 3), BiggerThanUncompressed);
}

TEST(Unreduce, StopsWhenInputEndsBeforeTheDeclaredSize) {
  BitWriter bw;
  for (int x = 255; x >= 0; --x) bw.Put(0, 6);
  bw.Put('Q', 8);
  const Decoded d = DecodeMember(kMethodReduced1 + 3, bw.Finish(), 1u << 30);
  EXPECT_EQ(d.out, (Bytes{'Q'}));
}

TEST(Explode, DecodesBothDictionariesWithAndWithoutLiteralTree) {
  for (bool dict8K : {false, true}) {
    for (bool literalTree : {false, true}) {
      const uint16_t flags = static_cast<uint16_t>((dict8K ? kFlagBit1 : 0) | (literalTree ? kFlagBit2 : 0));
      for (const auto& s : Samples()) {
        const Bytes z = ImplodeEncode(s.data, {dict8K, literalTree});
        const Decoded d = DecodeMember(kMethodImploded, z, static_cast<uint32_t>(s.data.size()), flags);
        EXPECT_EQ(Crc(d.out), Crc(s.data)) << s.name << " 8K " << dict8K << " literals " << literalTree;
        EXPECT_EQ(d.out.size(), s.data.size()) << s.name;
      }
    }
  }
}

TEST(Explode, LongestCopiesUseTheExtraLengthByte) {
  // One literal then a run: copies of 321 (literal tree) or 320 bytes.
  for (bool literalTree : {false, true}) {
    const Bytes data(1 + (literalTree ? 321 : 320), 'z');
    const uint16_t flags = static_cast<uint16_t>(kFlagBit1 | (literalTree ? kFlagBit2 : 0));
    const Bytes z = ImplodeEncode(data, {true, literalTree});
    const Decoded d = DecodeMember(kMethodImploded, z, static_cast<uint32_t>(data.size()), flags);
    EXPECT_EQ(d.out, data) << literalTree;
  }
}

TEST(Explode, DistanceTableWidthDoesNotChangeTheOutput) {
  const Bytes data = TextBytes(20000, 27);
  Bytes z = ImplodeEncode(data, {true, true});
  ASSERT_LT(z.size(), 200000u);
  for (size_t size : {size_t{200000}, size_t{200001}}) {
    z.resize(size, 0);  // bytes after the stream are never read
    const Decoded d =
        DecodeMember(kMethodImploded, z, static_cast<uint32_t>(data.size()), kFlagBit1 | kFlagBit2);
    EXPECT_EQ(d.out, data) << size;
  }
}

TEST(Explode, EndsOnBadCodesAndBadLengthLists) {
  const Bytes good = ImplodeEncode(TextBytes(500, 28), {true, true});
  struct Case {
    const char* name;
    Bytes stream;
  };
  Bytes tooMany = good;
  tooMany[0] = 16;  // 17 pairs for a 256-symbol list that needs 16
  Bytes overSubscribed;
  PutImplodeLengths(overSubscribed, std::vector<unsigned>(256, 7));
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const Case cases[] = {
      {"length list longer than the code", tooMany},
      {"over-subscribed literal code", overSubscribed},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    const Decoded d = DecodeMember(kMethodImploded, c.stream, 500, kFlagBit1 | kFlagBit2);
    EXPECT_TRUE(d.out.empty()) << c.name;
  }
  // Cut short inside the data: what was decoded before is delivered, the
  // rest is not, and decoding ends.
  const Decoded d = DecodeMember(kMethodImploded, truncated, 500, kFlagBit1 | kFlagBit2);
  EXPECT_LT(d.out.size(), 500u);
}

TEST(Explode, CopyBeforeFirstByteGivesZeros) {
  // No literal tree, 4K: a copy of distance 5, length 2 + 1 as the first item.
  std::vector<unsigned> lens(64, 6);
  Bytes z;
  PutImplodeLengths(z, lens);
  PutImplodeLengths(z, lens);
  const auto codes = CanonicalCodes(lens);
  BitWriter bw;
  bw.Put(0, 1);
  bw.Put(4, 6);                     // distance - 1 = 4
  bw.PutCode(~codes[0] & 0x3F, 6);  // distance symbol 0
  bw.PutCode(~codes[1] & 0x3F, 6);  // length 2 + 1
  const Bytes bits = bw.Finish();
  z.insert(z.end(), bits.begin(), bits.end());
  const Decoded d = DecodeMember(kMethodImploded, z, 3, 0);
  EXPECT_EQ(d.out, (Bytes{0, 0, 0}));
}

}  // namespace
}  // namespace datamend::codec::testing
