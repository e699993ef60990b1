#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "test_encoders.h"

namespace datamend::codec::testing {
namespace {

struct ClSymbol {
  unsigned sym;
  unsigned extraBits = 0;
  unsigned extra = 0;
};

constexpr unsigned kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header: counts, the code-length code and the sequence of
// code-length symbols.
void PutDynamicHeader(BitWriter& bw, bool last, unsigned nl, unsigned nd, const std::vector<unsigned>& clLens,
                      const std::vector<ClSymbol>& seq) {
  bw.Put(last ? 1 : 0, 1);
  bw.Put(2, 2);
  bw.Put(nl - 257, 5);
  bw.Put(nd - 1, 5);
  unsigned nc = 19;
  while (nc > 4 && clLens[kClOrder[nc - 1]] == 0) --nc;
  bw.Put(nc - 4, 4);
  for (unsigned i = 0; i < nc; ++i) bw.Put(clLens[kClOrder[i]], 3);
  const auto codes = CanonicalCodes(clLens);
  for (const auto& s : seq) {
    bw.PutCode(codes[s.sym], clLens[s.sym]);
    bw.Put(s.extra, s.extraBits);
  }
}

// Lengths: literal 3..5 at 8 bits, 6..255 at 9, end of block at 1, the
// rest of the 286 codes 0, one distance code of 1 bit. The code-length
// sequence starts with symbol 16, which repeats length 0 for 0..2.
std::vector<ClSymbol> SequenceStartingWith16() {
  std::vector<ClSymbol> seq = {{16, 2, 0}, {8}, {8}, {8}};
  for (int i = 6; i < 256; ++i) seq.push_back({9});
  seq.push_back({1});
  seq.push_back({18, 7, 29 - 11});
  seq.push_back({1});
  return seq;
}

std::vector<unsigned> ClLensFor16() {
  std::vector<unsigned> cl(19, 0);
  cl[9] = 1;
  cl[8] = 2;
  cl[1] = 3;
  cl[16] = 4;
  cl[18] = 4;
  return cl;
}

// Codes of that block's literal/length code.
std::vector<uint32_t> LiteralCodesFor16(std::vector<unsigned>& lens) {
  lens.assign(286, 0);
  lens[3] = lens[4] = lens[5] = 8;
  for (int i = 6; i < 256; ++i) lens[i] = 9;
  lens[256] = 1;
  return CanonicalCodes(lens);
}

TEST(InflateInvalid, CodeLengthSequenceMayStartWithRepeat) {
  BitWriter bw;
  PutDynamicHeader(bw, true, 286, 1, ClLensFor16(), SequenceStartingWith16());
  std::vector<unsigned> lens;
  const auto codes = LiteralCodesFor16(lens);
  bw.PutCode(codes[3], lens[3]);
  bw.PutCode(codes[200], lens[200]);
  bw.PutCode(codes[256], lens[256]);
  const Decoded d = DecodeMember(kMethodDeflated, bw.Finish(), 2);
  EXPECT_EQ(d.out, (Bytes{3, 200}));
}

TEST(InflateInvalid, ThirtyDistanceCodesAreAccepted) {
  // Literals at 9 bits, end of block at 1; 28 distance codes of 5 bits and 2
  // of 4 make a complete distance code.
  std::vector<unsigned> cl(19, 0);
  cl[9] = 2;
  cl[1] = 2;
  cl[5] = 2;
  cl[0] = 3;
  cl[4] = 3;
  std::vector<ClSymbol> seq;
  for (int i = 0; i < 256; ++i) seq.push_back({9});
  seq.push_back({1});
  for (int i = 257; i < 286; ++i) seq.push_back({0});
  for (int i = 0; i < 28; ++i) seq.push_back({5});
  seq.push_back({4});
  seq.push_back({4});
  BitWriter bw;
  PutDynamicHeader(bw, true, 286, 30, cl, seq);
  std::vector<unsigned> lens(286, 0);
  for (int i = 0; i < 256; ++i) lens[i] = 9;
  lens[256] = 1;
  const auto codes = CanonicalCodes(lens);
  bw.PutCode(codes['A'], 9);
  bw.PutCode(codes[256], 1);
  const Decoded d = DecodeMember(kMethodDeflated, bw.Finish(), 1);
  EXPECT_EQ(d.out, (Bytes{'A'}));
}

void PutZeroRun(std::vector<ClSymbol>& seq, unsigned n) {
  while (n >= 11) {
    const unsigned r = std::min(n, 138u);
    seq.push_back({18, 7, r - 11});
    n -= r;
  }
  if (n >= 3) {
    seq.push_back({17, 3, n - 3});
    n = 0;
  }
  while (n-- > 0) seq.push_back({0});
}

// A block that decodes to the single byte 0 when its counts are allowed:
// literal 0 and end of block of 1 bit each, one distance code of 1 bit.
Bytes BlockWithCounts(unsigned nl, unsigned nd) {
  std::vector<unsigned> cl(19, 0);
  cl[0] = cl[1] = cl[17] = cl[18] = 2;
  std::vector<ClSymbol> seq = {{1}};
  PutZeroRun(seq, 255);
  seq.push_back({1});
  PutZeroRun(seq, nl - 257);
  seq.push_back({1});
  PutZeroRun(seq, nd - 1);
  BitWriter bw;
  PutDynamicHeader(bw, true, nl, nd, cl, seq);
  bw.PutCode(0, 1);  // literal 0
  bw.PutCode(1, 1);  // end of block
  return bw.Finish();
}

TEST(InflateInvalid, LargestAllowedCountsDecode) {
  EXPECT_EQ(DecodeMember(kMethodDeflated, BlockWithCounts(286, 30), 1).out, (Bytes{0}));
  EXPECT_EQ(DecodeMember(kMethodDeflated, BlockWithCounts(257, 1), 1).out, (Bytes{0}));
}

struct InvalidCase {
  const char* name;
  Bytes stream;
};

std::vector<InvalidCase> InvalidStreams() {
  std::vector<InvalidCase> cases;
  {
    BitWriter bw;  // a valid literal block first, so the output would show it
    bw.Put(0, 1);
    bw.Put(1, 2);
    PutFixedSymbol(bw, 'k');
    PutFixedSymbol(bw, 256);
    bw.Put(1, 1);
    bw.Put(3, 2);
    cases.push_back({"block type 3", bw.Finish()});
  }
  {
    BitWriter bw;
    bw.Put(1, 1);
    bw.Put(0, 2);
    bw.AlignToByte();
    bw.Put(5, 16);
    bw.Put(0x1234, 16);
    cases.push_back({"stored LEN/NLEN mismatch", bw.Finish()});
  }
  cases.push_back({"HLIT 30 (287 literal/length codes)", BlockWithCounts(287, 1)});
  cases.push_back({"HDIST 30 (31 distance codes)", BlockWithCounts(257, 31)});
  for (unsigned sym : {286u, 287u}) {
    BitWriter bw;
    bw.Put(1, 1);
    bw.Put(1, 2);
    PutFixedSymbol(bw, 'a');
    PutFixedSymbol(bw, sym);
    PutFixedSymbol(bw, 256);
    cases.push_back({sym == 286 ? "fixed symbol 286" : "fixed symbol 287", bw.Finish()});
  }
  for (unsigned dsym : {30u, 31u}) {
    BitWriter bw;
    bw.Put(1, 1);
    bw.Put(1, 2);
    PutFixedSymbol(bw, 'a');
    PutFixedSymbol(bw, 257);  // length 3
    bw.PutCode(dsym, 5);
    PutFixedSymbol(bw, 256);
    cases.push_back({dsym == 30 ? "fixed distance 30" : "fixed distance 31", bw.Finish()});
  }
  {
    std::vector<unsigned> cl(19, 0);
    cl[0] = cl[1] = cl[8] = 1;  // three 1-bit codes
    BitWriter bw;
    PutDynamicHeader(bw, true, 257, 1, cl, {});
    for (int i = 0; i < 40; ++i) bw.Put(0, 8);
    cases.push_back({"over-subscribed code-length code", bw.Finish()});
  }
  {
    std::vector<unsigned> cl(19, 0);
    cl[8] = 1;
    cl[18] = 2;  // one code of 1 bit and one of 2: incomplete
    BitWriter bw;
    PutDynamicHeader(bw, true, 257, 1, cl, {});
    for (int i = 0; i < 40; ++i) bw.Put(0, 8);
    cases.push_back({"incomplete code-length code", bw.Finish()});
  }
  {
    std::vector<unsigned> cl(19, 0);
    cl[18] = 1;
    cl[1] = 1;
    BitWriter bw;  // 138 + 138 zeros for 258 lengths
    PutDynamicHeader(bw, true, 257, 1, cl, {{18, 7, 127}, {18, 7, 127}});
    cases.push_back({"code-length run past the end", bw.Finish()});
  }
  {
    std::vector<unsigned> cl(19, 0);
    cl[18] = 1;
    cl[1] = 1;
    BitWriter bw;  // every literal/length length 0, one distance code
    PutDynamicHeader(bw, true, 257, 1, cl, {{18, 7, 127}, {18, 7, 257 - 138 - 11}, {1}});
    for (int i = 0; i < 8; ++i) bw.Put(0, 8);
    cases.push_back({"empty literal/length code", bw.Finish()});
  }
  {
    // Literals 'a' (1 bit), end of block and length 3 (2 bits each); no
    // distance code at all, yet a length follows.
    std::vector<unsigned> cl(19, 0);
    cl[1] = 2;
    cl[2] = 2;
    cl[18] = 2;
    cl[0] = 2;
    std::vector<ClSymbol> seq = {
        {18, 7, 97 - 11}, {1}, {18, 7, 138 - 11}, {18, 7, 256 - 98 - 138 - 11}, {2}, {2}, {0}};
    BitWriter bw;
    PutDynamicHeader(bw, true, 258, 1, cl, seq);
    std::vector<unsigned> lens(258, 0);
    lens['a'] = 1;
    lens[256] = lens[257] = 2;
    const auto codes = CanonicalCodes(lens);
    bw.PutCode(codes['a'], 1);
    bw.PutCode(codes[257], 2);
    bw.Put(0, 8);
    cases.push_back({"length with an empty distance code", bw.Finish()});
  }
  {
    BitWriter bw;
    bw.Put(1, 1);
    bw.Put(1, 2);
    PutFixedSymbol(bw, 'a');
    PutFixedSymbol(bw, 257);
    bw.PutCode(3, 5);  // distance 4, only one byte written so far
    PutFixedSymbol(bw, 256);
    cases.push_back({"distance before the member's first byte", bw.Finish()});
  }
  return cases;
}

// Invalid, endless and truncated streams, with the plain bytes handed over in
// blocks and written into lent storage alike.
class InflateBadInput : public ::testing::TestWithParam<Destination> {};

TEST_P(InflateBadInput, InvalidDataEndsDecodingWithoutDeliveringTheRest) {
  for (const auto& c : InvalidStreams()) {
    Decoded d;
    ASSERT_NO_THROW(d = DecodeMember(kMethodDeflated, c.stream, 1000, 0, GetParam())) << c.name;
    EXPECT_TRUE(d.out.empty()) << c.name;
  }
}

TEST_P(InflateBadInput, NonFinalEmptyBlocksEndWhenInputEnds) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  BitWriter fixedBlocks;
  for (int i = 0; i < 100; ++i) {
    fixedBlocks.Put(0, 1);
    fixedBlocks.Put(1, 2);
    PutFixedSymbol(fixedBlocks, 256);
  }
  BitWriter storedBlocks;
  for (int i = 0; i < 50; ++i) {
    storedBlocks.Put(0, 1);
    storedBlocks.Put(0, 2);
    storedBlocks.AlignToByte();
    storedBlocks.Put(0, 16);
    storedBlocks.Put(0xFFFF, 16);
  }
  const Case cases[] = {
      {"empty fixed blocks", fixedBlocks.Finish()},
      {"empty stored blocks", storedBlocks.Finish()},
      // All zero bits: non-final stored blocks whose LEN/NLEN check fails.
      {"zero bytes", Bytes(64, 0)},
      // A literal and no end: the last byte repeated forever would decode
      // literals without end.
      {"literals without end", Bytes{0x4B, 0x04}},
  };
  for (const auto& c : cases) {
    Decoded d;
    ASSERT_NO_THROW(d = DecodeMember(kMethodDeflated, c.stream, 1u << 30, 0, GetParam())) << c.name;
    EXPECT_LT(d.out.size(), 4096u) << c.name;
  }
}

TEST_P(InflateBadInput, MemberCutShortEndsSilentlyAndShort) {
  const Bytes data = TextBytes(100000, 31);
  const Bytes z = ZlibRawDeflate(data, 6);
  for (size_t keep : {size_t{0}, size_t{1}, z.size() / 3, z.size() - 1}) {
    const Bytes cut(z.begin(), z.begin() + static_cast<long>(keep));
    Decoded d;
    ASSERT_NO_THROW(d = DecodeMember(kMethodDeflated, cut, static_cast<uint32_t>(data.size()), 0, GetParam()))
        << keep;
    EXPECT_LT(d.out.size(), data.size()) << keep;
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << keep;
  }
}

TEST_P(InflateBadInput, FinalCodeMayBeLookedUpPastTheEnd) {
  // One literal in a fixed block: 18 bits in 3 bytes; the look-up of the
  // end code reaches past the last byte.
  for (const Bytes& data : {Bytes{'x'}, Bytes{'x', 'y'}, Bytes{0xFF}}) {
    const Bytes z = ZlibRawDeflate(data, 9, Z_FIXED);
    const Decoded d = DecodeMember(kMethodDeflated, z, static_cast<uint32_t>(data.size()), 0, GetParam());
    EXPECT_EQ(d.out, data);
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, InflateBadInput,
                         ::testing::Values(Destination::kBlocks, Destination::kLent,
                                           Destination::kLentMoving),
                         DestinationName);

}  // namespace
}  // namespace datamend::codec::testing
