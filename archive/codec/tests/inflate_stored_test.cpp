// Stored blocks inside deflate data: their bytes go to the destination in
// the same 32768-byte writes as any other block's, stay in the window for
// later matches, and keep the size, budget, cipher and cancel checks.
#include <gtest/gtest.h>

#include <limits>

#include "codec_test_support.h"
#include "test_encoders.h"

namespace datamend::codec::testing {
namespace {

constexpr uint32_t kDelivery = 32768;  // the destination's largest write
constexpr uint32_t kWindow = 32768;    // the farthest a match may reach

// One piece of a hand-made deflate stream.
struct Piece {
  enum Kind { kStored, kMatch } kind;
  Bytes bytes;        // kStored: the block's bytes
  uint32_t distance;  // kMatch: one fixed block holding this match
  uint32_t length;    // 3..258
};

Piece Stored(size_t n, uint32_t variant) {
  return {Piece::kStored, RandomBytes(n, variant), 0, 0};
}
Piece Match(uint32_t distance, uint32_t length) {
  return {Piece::kMatch, {}, distance, length};
}

void PutMatch(BitWriter& w, uint32_t distance, uint32_t length) {
  static const uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  unsigned l = 28;
  while (kLengthBase[l] > length) --l;
  PutFixedSymbol(w, 257 + l);
  w.Put(length - kLengthBase[l], kLengthExtra[l]);
  unsigned d = 0;
  uint32_t base = 1;
  for (;; ++d) {
    const unsigned extra = d < 2 ? 0 : d / 2 - 1;
    if (distance < base + (1u << extra)) {
      w.PutCode(d, 5);
      w.Put(distance - base, extra);
      break;
    }
    base += 1u << extra;
  }
}

struct Stream {
  Bytes compressed;
  Bytes plain;
};

Stream Build(const std::vector<Piece>& pieces) {
  BitWriter w;
  Stream s;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    w.Put(i + 1 == pieces.size() ? 1 : 0, 1);
    if (p.kind == Piece::kStored) {
      w.Put(0, 2);
      w.AlignToByte();
      const uint32_t n = static_cast<uint32_t>(p.bytes.size());
      w.Put(n, 16);
      w.Put(~n & 0xFFFF, 16);
      for (uint8_t b : p.bytes) w.Put(b, 8);
      s.plain.insert(s.plain.end(), p.bytes.begin(), p.bytes.end());
    } else {
      w.Put(1, 2);
      PutMatch(w, p.distance, p.length);
      PutFixedSymbol(w, 256);
      for (uint32_t k = 0; k < p.length; ++k) s.plain.push_back(s.plain[s.plain.size() - p.distance]);
    }
  }
  s.compressed = w.Finish();
  return s;
}

MemberFacts Deflated(size_t compressed, size_t uncompressed, uint16_t flags = 0) {
  return Facts(kMethodDeflated, compressed, uncompressed, flags);
}

struct StreamCase {
  const char* name;
  std::vector<Piece> pieces;
};

std::vector<StreamCase> StreamCases() {
  return {
      {"blocks straddling the delivery boundary, match to the window's far end",
       {Stored(20000, 1), Stored(20000, 2), Stored(30000, 3), Match(kWindow, 258), Stored(100, 4),
        Match(1, 10)}},
      {"largest stored block, then matches into it",
       {Stored(65535, 5), Match(kWindow, 258), Match(70000 - 65535 + 1, 200), Stored(65535, 6),
        Match(5000, 3)}},
      {"blocks the size zlib makes of incompressible data",
       {Stored(16383, 7), Stored(16383, 8), Stored(16383, 9), Stored(16383, 10), Stored(16383, 11),
        Match(kWindow - 1, 258), Stored(16383, 12)}},
      {"tiny blocks between large ones",
       {Stored(10, 13), Stored(40000, 14), Stored(1, 15), Stored(0, 16), Stored(4095, 17), Stored(4096, 18),
        Match(kWindow, 100), Stored(32768 - 4096 - 100 - 2, 19), Stored(5000, 20)}},
      {"a block ending exactly on the delivery boundary",
       {Stored(32768, 21), Match(kWindow, 258), Stored(32768, 22)}},
  };
}

class InflateStored : public ::testing::TestWithParam<Destination> {};

TEST_P(InflateStored, DeliversTheBytesInFullWritesAndKeepsThemForMatches) {
  for (const auto& c : StreamCases()) {
    const Stream s = Build(c.pieces);
    ASSERT_EQ(ZlibRawInflate(s.compressed, s.plain.size()), s.plain) << c.name;
    // Short reads of the archive stream split the stored bytes differently.
    for (size_t maxRead : {size_t{0}, size_t{7}, size_t{1000}, size_t{20001}}) {
      for (uint8_t key : {uint8_t{0}, uint8_t{0xA5}}) {
        Bytes input = s.compressed;
        for (auto& b : input) b ^= key;
        MemoryExtractIo io(input, GetParam());
        io.maxRead = maxRead;
        io.key = key;
        const uint16_t flags = key != 0 ? kFlagEnciphered : 0;
        ASSERT_EQ(RunMember(Deflated(input.size(), s.plain.size(), flags), io), "") << c.name;
        ASSERT_EQ(io.out, s.plain) << c.name << " maxRead " << maxRead << " key " << int{key};
        EXPECT_EQ(io.blocks, (s.plain.size() + kDelivery - 1) / kDelivery) << c.name;
        EXPECT_EQ(io.largestBlock, kDelivery) << c.name;
        EXPECT_EQ(io.lastDelivered, s.plain.size()) << c.name;
        EXPECT_EQ(io.pos, input.size()) << c.name;
        // Every compressed byte is deciphered once, on input.
        EXPECT_EQ(io.decipheredOther, key != 0 ? input.size() : 0u) << c.name;
        EXPECT_EQ(io.decipheredStored, 0u) << c.name;
      }
    }
  }
}

TEST_P(InflateStored, SizeAndArchiveChecksStillHold) {
  const Stream s = Build({Stored(16383, 30), Stored(16383, 31), Stored(40000, 32), Match(kWindow, 258)});
  const size_t n = s.compressed.size();
  constexpr size_t kAnyFullWrites = SIZE_MAX;
  struct Case {
    const char* name;
    MemberFacts facts;
    size_t inputBytes;  // what the archive holds of the stream
    const char* message;
    size_t written;  // or kAnyFullWrites
  };
  const Case cases[] = {
      // The last delivery, after the final block, passes the size.
      {"the stream's end larger than the size", Deflated(n, 70000), n,
       "File is larger than uncompressed size!", 65536},
      // A failure inside a block ends the member quietly with the writes
      // made before it; the CRC comparison judges the member.
      {"a stored block larger than the size", Deflated(n, 40000), n, "", 32768},
      {"a stored block larger than the whole size", Deflated(n, 20000), n, "", 0},
      // How much arrives before the archive's end is found depends on how far
      // the reads ran ahead of the decoder: only full writes of a prefix.
      {"archive ends inside a stored block", Deflated(n, s.plain.size()), n - 30000, "", kAnyFullWrites},
      {"member size ends inside a stored block", Deflated(n - 30000, s.plain.size()), n, "", 32768},
  };
  for (const auto& c : cases) {
    for (size_t maxRead : {size_t{0}, size_t{999}}) {
      MemoryExtractIo io(Bytes(s.compressed.begin(), s.compressed.begin() + static_cast<long>(c.inputBytes)),
                         GetParam());
      io.maxRead = maxRead;
      EXPECT_EQ(RunMember(c.facts, io), c.message) << c.name;
      if (c.written == kAnyFullWrites) {
        EXPECT_EQ(io.out.size() % kDelivery, 0u) << c.name;
        EXPECT_LT(io.out.size(), s.plain.size()) << c.name;
      } else {
        EXPECT_EQ(io.out.size(), c.written) << c.name;
      }
      EXPECT_TRUE(std::equal(io.out.begin(), io.out.end(), s.plain.begin())) << c.name;
    }
  }
}

TEST_P(InflateStored, CancelAtAnyPollEndsWithUserAborted) {
  const Stream s = Build({Stored(16383, 40), Stored(16383, 41), Stored(65535, 42), Match(kWindow, 258)});
  MemoryExtractIo counting(s.compressed, GetParam());
  counting.cancelAfterPolls = std::numeric_limits<int>::max();  // counts the polls, never cancels
  ASSERT_EQ(RunMember(Deflated(s.compressed.size(), s.plain.size()), counting), "");
  ASSERT_GT(counting.polls, 1);
  for (int afterPolls = 0; afterPolls < counting.polls; ++afterPolls) {
    MemoryExtractIo io(s.compressed, GetParam());
    io.cancelAfterPolls = afterPolls;
    EXPECT_EQ(RunMember(Deflated(s.compressed.size(), s.plain.size()), io), "User Aborted Operation")
        << afterPolls;
    EXPECT_TRUE(std::equal(io.out.begin(), io.out.end(), s.plain.begin())) << afterPolls;
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, InflateStored,
                         ::testing::Values(Destination::kBlocks, Destination::kLent,
                                           Destination::kLentMoving),
                         DestinationName);

}  // namespace
}  // namespace datamend::codec::testing
