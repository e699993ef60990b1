#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace datamend::codec::testing {
namespace {

TEST(Unstore, CopiesInBlocksOfAtMost32768) {
  const Bytes data = RandomBytes(100000, 41);
  MemoryExtractIo io(data);
  io.maxRead = 7000;  // the archive stream hands out short pieces
  EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size()), io), "");
  EXPECT_EQ(io.out, data);
  EXPECT_EQ(io.largestBlock, 32768u);
  EXPECT_EQ(io.lastDelivered, data.size());
}

TEST(StageErrors, RaiseThePartsMessages) {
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
  const Case cases[] = {
      {"stored member cut short", Facts(kMethodStored, 50000, 50000), Bytes(data.begin(), data.begin() + 40000),
       SIZE_MAX, 0, "Premature end of file reached", 32768},
      {"stored member larger than its size", Facts(kMethodStored, 50000, 40000), data, SIZE_MAX, 0,
       "File is larger than uncompressed size!", 32768},
      {"destination not at 0 counts its bytes", Facts(kMethodStored, 50000, 50000), data, SIZE_MAX, 10,
       "File is larger than uncompressed size!", 32768},
      {"short write", Facts(kMethodStored, 50000, 50000), data, 1000, 0, "Cant write uncompressed file!", 1000},
      // After the last block, the final delivery passes the size.
      {"deflated member larger than its size", Facts(kMethodDeflated, z.size(), 49999), z, SIZE_MAX, 0,
       "File is larger than uncompressed size!", 32768},
      // The first chunk is read for the first block header, where the
      // fault passes on.
      {"deflated member cut short in its first chunk", Facts(kMethodDeflated, z.size() + 100, 50000), z, SIZE_MAX,
       0, "Premature end of file reached", 0},
  };
  for (const auto& c : cases) {
    MemoryExtractIo io(c.input);
    io.writeLimit = c.writeLimit;
    io.startPosition = c.startPosition;
    EXPECT_EQ(RunMember(c.facts, io), c.message) << c.name;
    EXPECT_EQ(io.out.size(), c.written) << c.name;
  }
}

TEST(StageErrors, DeflatedMemberCutShortInABlockEndsSilently) {
  const Bytes data = MixedBytes(400000, 45);
  const Bytes z = ZlibRawDeflate(data, 6);
  ASSERT_GT(z.size(), 3 * 32768u);
  MemoryExtractIo io(z);
  EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size() + 100, data.size()), io), "");
  EXPECT_LT(io.out.size(), data.size());
  EXPECT_TRUE(std::equal(io.out.begin(), io.out.end(), data.begin()));
}

TEST(StageErrors, CancelEndsEveryMethodWithUserAborted) {
  const Bytes data = TextBytes(200000, 43);
  const Bytes z = ZlibRawDeflate(data, 1);
  for (int afterPolls : {0, 1}) {
    MemoryExtractIo stored(data);
    stored.cancelAfterPolls = afterPolls;
    EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size()), stored), "User Aborted Operation");
    MemoryExtractIo deflated(z);
    deflated.cancelAfterPolls = afterPolls;
    deflated.maxRead = 0;
    EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size(), data.size()), deflated), "User Aborted Operation")
        << afterPolls;
  }
}

TEST(StageCipher, StoredDecipheredOnOutputOthersOnInput) {
  const Bytes data = TextBytes(40000, 44);
  Bytes storedEnc = data;
  for (auto& b : storedEnc) b ^= 0x5A;
  MemoryExtractIo stored(storedEnc);
  stored.key = 0x5A;
  EXPECT_EQ(RunMember(Facts(kMethodStored, data.size(), data.size(), kFlagEnciphered), stored), "");
  EXPECT_EQ(stored.out, data);
  EXPECT_EQ(stored.decipheredStored, data.size());
  EXPECT_EQ(stored.decipheredOther, 0u);

  Bytes z = ZlibRawDeflate(data, 6);
  for (auto& b : z) b ^= 0x5A;
  MemoryExtractIo deflated(z);
  deflated.key = 0x5A;
  EXPECT_EQ(RunMember(Facts(kMethodDeflated, z.size(), data.size(), kFlagEnciphered), deflated), "");
  EXPECT_EQ(deflated.out, data);
  EXPECT_EQ(deflated.decipheredOther, z.size());
  EXPECT_EQ(deflated.decipheredStored, 0u);

  // Without flag bit 0 nothing is deciphered.
  MemoryExtractIo plain(data);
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
    EXPECT_EQ(d.messages[0], "Zip Error: Unknown Compression Method");
  }
}

TEST(StageMethods, MembersOneAfterAnotherShareTheBuffers) {
  static ExtractionBuffers buffers;
  for (uint32_t variant = 0; variant < 4; ++variant) {
    const Bytes data = MixedBytes(70000 + variant * 1000, variant);
    const Bytes z = ZlibRawDeflate(data, static_cast<int>(variant) * 3);
    MemoryExtractIo io(z);
    ExtractStage stage(buffers, io);
    MemberFacts f = Facts(kMethodDeflated, z.size(), data.size());
    stage.BeginMember(f);
    stage.DecodeMember();
    EXPECT_EQ(io.out, data);
    EXPECT_EQ(f.compressedSize, 0u);  // every chunk was read
  }
}

}  // namespace
}  // namespace datamend::codec::testing
