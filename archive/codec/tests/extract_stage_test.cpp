/*
 * Tests the extraction stage as the reader drives it: BeginMember with a member's facts, then
 * DecodeMember over a MemoryExtractIo. Most cases run three times, once for each way the
 * destination can take the plain bytes. They check block sizes, the error messages raised as
 * CodecError, cancelling, where deciphering happens, and buffers shared by successive members.
 * Lending is also checked: the last test shows a member with a size of 0x80000000 goes block by
 * block instead.
 */
#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace datamend::codec::testing {
namespace {

// The stage's cases, with the plain bytes handed over in blocks and written
// into lent storage alike.
class Stage : public ::testing::TestWithParam<Destination> {};

// The archive stream hands out 7000 bytes at a time, yet the plain data must still go out in
// blocks of 32768. For example, 100000 bytes is 3 × 32768 + 1696.
TEST_P(Stage, UnstoreCopiesInBlocksOfAtMost32768) {
  const Bytes data = RandomBytes(100000, 41);
  MemoryExtractIo io(data, GetParam());
  io.maxRead = 7000;  // the archive stream hands out short pieces
  EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size()), io), "");
  EXPECT_EQ(io.out, data);
  EXPECT_EQ(io.largestBlock, 32768u);
  EXPECT_EQ(io.lastDelivered, data.size());
}

TEST_P(Stage, ErrorsRaiseTheirMessages) {
  const Bytes data = TextBytes(50000, 42);
  const Bytes z = ZlibRawDeflate(data, 6);
  struct Case {
    const char* name;
    MemberFacts facts;
    Bytes input;
    size_t writeLimit;
    uint64_t startPosition;
    const char* message;
    size_t written;  // bytes the destination holds afterwards
  };
  // In the stored cases, the first 32768-byte block is delivered before the fault is found. With
  // startPosition 10, the destination counts 10 + 50000 bytes, which passes the 50000 size. A
  // short write keeps the 1000 bytes the destination took.
  const Case cases[] = {
      {"stored member cut short", Facts(kMethodStored, 50000, 50000),
       Bytes(data.begin(), data.begin() + 40000), SIZE_MAX, 0, "Premature end of file reached", 32768},
      {"stored member larger than its size", Facts(kMethodStored, 50000, 40000), data, SIZE_MAX, 0,
       "File is larger than uncompressed size!", 32768},
      {"destination not at 0 counts its bytes", Facts(kMethodStored, 50000, 50000), data, SIZE_MAX, 10,
       "File is larger than uncompressed size!", 32768},
      {"short write", Facts(kMethodStored, 50000, 50000), data, 1000, 0, "Cant write uncompressed file!",
       1000},
      // After the last block, the final delivery passes the size.
      {"deflated member larger than its size", Facts(kMethodDeflated, z.size(), 49999), z, SIZE_MAX, 0,
       "File is larger than uncompressed size!", 32768},
      // The first chunk is read for the first block header, where the
      // fault passes on.
      {"deflated member cut short in its first chunk", Facts(kMethodDeflated, z.size() + 100, 50000), z,
       SIZE_MAX, 0, "Premature end of file reached", 0},
  };
  for (const auto& c : cases) {
    // Lent storage cannot refuse bytes.
    if (c.writeLimit != SIZE_MAX && GetParam() != Destination::kBlocks) continue;
    MemoryExtractIo io(c.input, GetParam());
    io.writeLimit = c.writeLimit;
    io.startPosition = c.startPosition;
    EXPECT_EQ(RunMember(c.facts, io), c.message) << c.name;
    EXPECT_EQ(io.out.size(), c.written) << c.name;
  }
}

TEST_P(Stage, DeflatedMemberCutShortInABlockEndsSilently) {
  const Bytes data = MixedBytes(400000, 45);
  const Bytes z = ZlibRawDeflate(data, 6);
  ASSERT_GT(z.size(), 3 * 32768u);
  MemoryExtractIo io(z, GetParam());
  // The facts claim 100 more compressed bytes than exist. Decoding stops without a message, and
  // the output must be a true prefix of the data.
  EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size() + 100, data.size()), io), "");
  EXPECT_LT(io.out.size(), data.size());
  EXPECT_TRUE(std::equal(io.out.begin(), io.out.end(), data.begin()));
}

TEST_P(Stage, CancelEndsEveryMethodWithUserAborted) {
  const Bytes data = TextBytes(200000, 43);
  const Bytes z = ZlibRawDeflate(data, 1);
  // A value of 0 cancels at the first poll and 1 at the second; either way, both methods must end
  // with the abort message.
  for (int afterPolls : {0, 1}) {
    MemoryExtractIo stored(data, GetParam());
    stored.cancelAfterPolls = afterPolls;
    EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size()), stored), "User Aborted Operation");
    MemoryExtractIo deflated(z, GetParam());
    deflated.cancelAfterPolls = afterPolls;
    deflated.maxRead = 0;
    EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size(), data.size()), deflated), "User Aborted Operation")
        << afterPolls;
  }
}

// Stored members are deciphered on their plain bytes, while deflated members are deciphered on
// their compressed input. So each counter should hold the full byte count for one method and zero
// for the other.
TEST_P(Stage, StoredDecipheredOnOutputOthersOnInput) {
  const Bytes data = TextBytes(40000, 44);
  Bytes storedEnc = data;
  for (auto& b : storedEnc) b ^= 0x5A;
  MemoryExtractIo stored(storedEnc, GetParam());
  stored.key = 0x5A;
  EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size(), kFlagEnciphered), stored), "");
  EXPECT_EQ(stored.out, data);
  EXPECT_EQ(stored.decipheredStored, data.size());
  EXPECT_EQ(stored.decipheredOther, 0u);

  Bytes z = ZlibRawDeflate(data, 6);
  for (auto& b : z) b ^= 0x5A;
  MemoryExtractIo deflated(z, GetParam());
  deflated.key = 0x5A;
  EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size(), data.size(), kFlagEnciphered), deflated), "");
  EXPECT_EQ(deflated.out, data);
  EXPECT_EQ(deflated.decipheredOther, z.size());
  EXPECT_EQ(deflated.decipheredStored, 0u);

  // Without flag bit 0 nothing is deciphered.
  MemoryExtractIo plain(data, GetParam());
  plain.key = 0x5A;
  EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size()), plain), "");
  EXPECT_EQ(plain.out, data);
}

TEST(StageMethods, UnknownMethodShowsMessageAndDecodesNothing) {
  for (uint16_t method : {uint16_t{7}, uint16_t{9}, uint16_t{12}, uint16_t{99}}) {
    const Decoded d = DecodeMember(method, Bytes(100, 1), 100);
    EXPECT_FALSE(d.knownMethod);
    EXPECT_TRUE(d.out.empty());
    ASSERT_EQ(d.messages.size(), 1u);
    // The message is the caption and text that MemoryExtractIo joined with ": ".
    EXPECT_EQ(d.messages[0], "Zip Error: Unknown Compression Method");
  }
}

TEST_P(Stage, MembersOneAfterAnotherShareTheBuffers) {
  // One static buffer set serves all four members. Variant 0 uses zlib level 0, which means
  // deflate stored blocks, and the other variants use levels 3, 6 and 9.
  static ExtractionBuffers buffers;
  for (uint32_t variant = 0; variant < 4; ++variant) {
    const Bytes data = MixedBytes(70000 + variant * 1000, variant);
    const Bytes z = ZlibRawDeflate(data, static_cast<int>(variant) * 3);
    MemoryExtractIo io(z, GetParam());
    ExtractStage stage(buffers, io);
    MemberFacts f = Facts(kMethodDeflated, z.size(), data.size());
    stage.BeginMember(f);
    stage.DecodeMember();
    EXPECT_EQ(io.out, data);
    // The test expects the stage to count down the compressedSize of the facts passed to
    // BeginMember, so f must stay alive through DecodeMember.
    EXPECT_EQ(f.compressedSize, 0u);  // every chunk was read
  }
}

TEST(StageLending, MembersBeyondThirtyOneBitOffsetsGoBlockByBlock) {
  const Bytes data = TextBytes(50000, 46);
  const Bytes z = ZlibRawDeflate(data, 6);
  struct Case {
    uint16_t method;
    const Bytes& input;
  };
  for (const Case& c : {Case{kMethodStored, data}, Case{kMethodDeflated, z}}) {
    // The declared size is larger than the real data in both cases. At 0x7FFFFFFF the stage
    // borrows storage from the destination, while at 0x80000000 it must not borrow at all, yet
    // both give the same output.
    for (uint32_t size : {uint32_t{0x7FFFFFFF}, uint32_t{0x80000000}}) {
      MemoryExtractIo io(c.input, Destination::kLent);
      EXPECT_EQ(RunMember(Facts(c.method, c.input.size(), size), io), "") << c.method;
      EXPECT_EQ(io.out, data) << c.method;
      EXPECT_EQ(io.loans != 0, size == 0x7FFFFFFF) << c.method << " size " << size;
    }
  }
}

// Every Stage case runs once per Destination, and DestinationName supplies the readable suffix for
// each run.
INSTANTIATE_TEST_SUITE_P(Destinations, Stage,
                         ::testing::Values(Destination::kBlocks, Destination::kLent,
                                           Destination::kLentMoving),
                         DestinationName);

}  // namespace
}  // namespace datamend::codec::testing
