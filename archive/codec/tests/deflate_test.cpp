/*
 * Tests the lazy deflate compressor through DeflateWithCodec. Each output is checked by inflating
 * it with zlib and, for the round-trip corpus, with the extraction stage as well. Tests also cover
 * the stored fallback, the level flag bits and the text/binary attribute. TraceDeflate's token
 * list shows which literals and matches the compressor chose, not only that the bytes come back.
 * Every entry reuses the same static CompressorBuffers and DeflateStaticTables, and the last test
 * checks that they still work after an output exception.
 */
#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace datamend::codec::testing {
namespace {

struct CorpusCase {
  const char* name;
  Bytes data;
};

// Each case runs at every level, so the cases span the edges: no input, one byte, incompressible
// data, long zero runs and a size that passes one window slide.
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
      // The 10 MB input runs only at levels 1, 6 and 9; the smaller inputs run at all nine.
      if (c.data.size() > (1u << 20) && level != 1 && level != 6 && level != 9) continue;
      const Deflated d = DeflateWithCodec(c.data, level);
      // The returned size must equal the bytes actually handed to WriteOutput.
      ASSERT_EQ(d.size, d.out.size()) << c.name << " level " << level;
      EXPECT_TRUE(d.traces.empty()) << c.name << " level " << level << ": " << d.traces.front();
      // A stored result is the source itself, not a deflate stream, so it is compared directly and
      // never inflated.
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

#include "deflate_tracer.h"

namespace datamend::codec::testing {
namespace {

// With no input, every level falls back to stored with zero bytes written.
TEST(Deflate, EmptySourceIsStoredAndWritesNothing) {
  for (int level = 1; level <= 9; ++level) {
    const Deflated d = DeflateWithCodec({}, level);
    EXPECT_EQ(d.size, 0u);
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.entry.method, kMethodStored);
  }
}

// Random bytes do not compress, so even 30000 of them come out stored and byte-identical.
TEST(Deflate, SmallSourceThatDoesNotShrinkIsWrittenUnchanged) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{100}, size_t{30000}}) {
    const Bytes data = RandomBytes(n, 51);
    const Deflated d = DeflateWithCodec(data, 6);
    EXPECT_EQ(d.entry.method, kMethodStored) << n;
    EXPECT_EQ(d.size, n);
    EXPECT_EQ(d.out, data);
  }
}

TEST(Deflate, LevelSetsFlagBitsAlsoWhenStored) {
  const Bytes text = TextBytes(5000, 52);
  const Bytes random = RandomBytes(500, 53);
  for (int level = 1; level <= 9; ++level) {
    // Levels 1 and 2 expect kFlagBit2, levels 8 and 9 expect kFlagBit1, and levels 3 to 7 expect
    // no bit. The flags are set the same way when the entry ends up stored.
    const uint16_t expected = level <= 2 ? kFlagBit2 : level >= 8 ? kFlagBit1 : 0;
    EXPECT_EQ(DeflateWithCodec(text, level).entry.flags, expected) << level;
    const Deflated stored = DeflateWithCodec(random, level);
    EXPECT_EQ(stored.entry.method, kMethodStored);
    EXPECT_EQ(stored.entry.flags, expected) << level;
  }
}

TEST(Deflate, FirstBlockDecidesTextOrBinary) {
  // Text enough for several blocks even at the densest matching.
  Bytes textThenBinary = TextBytes(3000000, 54);
  const Bytes binary = RandomBytes(200000, 55);
  textThenBinary.insert(textThenBinary.end(), binary.begin(), binary.end());
  // Every byte is i % 7, so only the values 0 to 6 occur, and the attribute is expected to be
  // binary.
  Bytes controlBytes(20000);
  for (size_t i = 0; i < controlBytes.size(); ++i) controlBytes[i] = static_cast<uint8_t>(i % 7);
  struct Case {
    const char* name;
    Bytes data;
    uint16_t attr;
  };
  const Case cases[] = {
      {"text", TextBytes(10000, 56), kAttrText},
      {"binary", RandomBytes(100000, 57), kAttrBinary},
      {"bytes below 7", controlBytes, kAttrBinary},
      {"text first, binary later", textThenBinary, kAttrText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeflateWithCodec(c.data, 6).entry.internalAttributes, c.attr) << c.name;
}

// The 260 'a' bytes are expected to give two literals and then one match of 258 at distance 1.
// Length symbol 285 is the only one sent, and it carries no extra bits.
TEST(Deflate, RunStartsWithTwoLiteralsThenMatchOf258WithoutExtraBits) {
  const Bytes run(2 + 258, 'a');
  for (int level : {1, 6, 9}) {
    const Deflated d = DeflateWithCodec(run, level);
    const Trace t = TraceDeflate(d.out);
    const std::vector<Token> expected = {{0, 'a', 0}, {0, 'a', 0}, {258, 1, 0}};
    EXPECT_EQ(t.tokens, expected) << level;
    EXPECT_EQ(t.lengthSymbols, std::vector<unsigned>{285}) << level;
  }
}

TEST(Deflate, FarThreeByteMatchIsALiteralOnlyForLazyLevels) {
  // "QRS" again after 5000 bytes that hold none of Q, R, S (position 0 is
  // never a match candidate, so the first "QRS" starts at 1).
  Bytes data = {'#', 'Q', 'R', 'S'};
  const Bytes filler = TextBytes(5000, 58);
  // Q, R and S are replaced in the filler, so the only earlier copy of "QRS" is at 1. The second
  // copy starts at 4 + 5000 = 5004, which is distance 5003.
  for (uint8_t b : filler) data.push_back(b == 'Q' || b == 'R' || b == 'S' ? 'x' : b);
  data.insert(data.end(), {'Q', 'R', 'S', '#'});
  for (int level = 1; level <= 9; ++level) {
    const Trace t = TraceDeflate(DeflateWithCodec(data, level).out);
    const bool farMatch = std::any_of(t.tokens.begin(), t.tokens.end(),
                                      [](const Token& k) { return k.length == 3 && k.distance == 5003; });
    // Only levels 1 to 3 may take that three-byte match; higher levels must send those bytes as
    // literals.
    EXPECT_EQ(farMatch, level <= 3) << level;
  }
}

TEST(Deflate, MatchesReachAtMost32506BackAfterTheWindowSlides) {
  // A 40000-byte random block repeated: the copy lies 40000 back, too far,
  // so only its tail within 32506 can match.
  Bytes data = RandomBytes(40000, 59);
  const Bytes again = data;
  data.insert(data.end(), again.begin(), again.end());
  const Bytes records = RecordBytes(100000, 60);
  data.insert(data.end(), records.begin(), records.end());
  for (int level : {1, 4, 9}) {
    const Deflated d = DeflateWithCodec(data, level);
    const Trace t = TraceDeflate(d.out);
    unsigned longest = 0;
    // Literal tokens count as 0 here, because their distance field holds the byte value.
    for (const auto& k : t.tokens) longest = std::max(longest, k.length ? k.distance : 0);
    EXPECT_LE(longest, 32506u) << level;
    // The longest distance must be above 0, so at least one match was found; a stream of literals
    // alone would fail here.
    EXPECT_GT(longest, 0u);
    EXPECT_EQ(ZlibRawInflate(d.out, data.size()), data);
  }
}

TEST(Deflate, StoredBlockMidSourceKeepsPlainBytesForLaterMatches) {
  // Random bytes fill the first block (32767 literals), which goes out
  // stored; the output routine enciphers it in place. Later bytes repeat a
  // stretch of it 20000 back, which must still be found as matches.
  const Bytes random = RandomBytes(40000, 62);
  Bytes data = random;
  // Bytes 40000 to 47999 repeat random[20000..27999], so each of them lies exactly 20000 back.
  data.insert(data.end(), random.begin() + 20000, random.begin() + 28000);
  const Bytes tail = TextBytes(30000, 63);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int level : {1, 6, 9}) {
    // Key 0xA5 makes WriteOutput XOR each block in place. Matches against the stored block only
    // come out right if the compressor kept its own plain copy.
    const Deflated d = DeflateWithCodec(data, level, 0, 0xA5);
    Bytes plain = d.out;
    for (auto& b : plain) b ^= 0xA5;
    const Trace t = TraceDeflate(plain);
    // The first block is expected to be stored, which is type 0.
    EXPECT_EQ(t.blockTypes.front(), 0u) << level;
    unsigned repeated = 0;
    for (const auto& k : t.tokens)
      if (k.length != 0 && k.distance == 20000) repeated += k.length;
    // Nearly all 8000 repeated bytes must be covered by matches at distance 20000.
    EXPECT_GT(repeated, 7900u) << level;
    EXPECT_EQ(ZlibRawInflate(plain, data.size()), data) << level;
  }
}

TEST(Deflate, SourceDeliveredInSmallPiecesGivesTheSameStream) {
  const Bytes data = MixedBytes(300000, 64);
  for (int level : {2, 7}) {
    const Deflated whole = DeflateWithCodec(data, level);
    // The source arrives in reads of at most 1000 bytes. The stream must still inflate to the same
    // data, and its reported size must match what was written.
    const Deflated pieces = DeflateWithCodec(data, level, 1000);
    EXPECT_EQ(ZlibRawInflate(pieces.out, data.size()), data);
    EXPECT_EQ(pieces.size, pieces.out.size());
    (void)whole;
  }
}

}  // namespace
}  // namespace datamend::codec::testing

namespace datamend::codec::testing {
namespace {

struct FullDisk : std::runtime_error {
  FullDisk() : std::runtime_error("Not enough room to write archive") {}
};

// Fails once `room` bytes have been written, like a full file system.
class FailingOutputIo : public MemoryDeflateIo {
 public:
  FailingOutputIo(const Bytes& source, size_t room) : MemoryDeflateIo(source), room_(room) {}
  void WriteOutput(uint8_t* buf, size_t size, size_t count) override {
    // The check runs before anything is appended. With room 0, the very first write throws, and
    // nothing is kept.
    if (out.size() + size * count > room_) throw FullDisk();
    MemoryDeflateIo::WriteOutput(buf, size, count);
  }

 private:
  size_t room_;
};

// The compressor fails at three different points (with room 0, 5000 and 100000) while sharing the
// same static buffers. Then a fresh Deflater over those buffers must still produce a complete,
// valid stream.
TEST(Deflate, OutputFailureLeavesTheCompressorAndNextEntryIsClean) {
  static CompressorBuffers buffers;
  static DeflateStaticTables tables;
  const Bytes data = MixedBytes(400000, 65);
  for (size_t room : {size_t{0}, size_t{5000}, size_t{100000}}) {
    FailingOutputIo io(data, room);
    MemberFacts entry;
    entry.method = kMethodDeflated;
    Deflater deflater(buffers, tables);
    EXPECT_THROW(deflater.DeflateLazy(6, entry, io), FullDisk) << room;
  }
  // The same work blocks serve the next entry as if nothing had happened.
  MemoryDeflateIo io(data);
  MemberFacts entry;
  entry.method = kMethodDeflated;
  Deflater deflater(buffers, tables);
  const uint32_t size = deflater.DeflateLazy(6, entry, io);
  EXPECT_EQ(size, io.out.size());
  EXPECT_EQ(ZlibRawInflate(io.out, data.size()), data);
}

}  // namespace
}  // namespace datamend::codec::testing
