/*
 * Tests the block's byte layout: the name a mapping ID gives, a 12-byte little-endian header
 * (sender window, sender handle, payload length), the text payload with its terminating zero unit,
 * and how ParseBlock clips the declared length to the bytes actually present. Each test builds
 * bytes with BlockWith or TextPayload and reads them back through ParseBlock and PayloadText.
 */
#include "ipc/block_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace panehost::ipc {
namespace {

// Writes the header, then the payload as given; `length` is stored as passed, so it may disagree
// with payload.size() to model short or overlong blocks.
std::vector<uint8_t> BlockWith(uint32_t window, uint32_t handle, uint32_t length,
                               std::vector<uint8_t> payload) {
  std::vector<uint8_t> block(kHeaderSize);
  WriteHeader(block, BlockHeader{window, handle, length});
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

TEST(BlockLayout, NameCarriesSignedDecimalId) {
  struct Case {
    TMappingID id;
    const char* name;
  };
  // INT32_MIN has no positive int32 counterpart, yet its name must still carry the minus sign and
  // all ten digits.
  const Case cases[] = {
      {0, "CM_IPC_FILEMAPPING_MAPPING_0"},
      {42, "CM_IPC_FILEMAPPING_MAPPING_42"},
      {-7, "CM_IPC_FILEMAPPING_MAPPING_-7"},
      {INT32_MIN, "CM_IPC_FILEMAPPING_MAPPING_-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(MappingName(c.id), c.name);
}

TEST(BlockLayout, HeaderIsLittleEndianAtFixedOffsets) {
  const auto block = BlockWith(0x01020304, 0x0A0B0C0D, 0x00000002, {0x41, 0x00});
  // Twelve header bytes, each field lowest byte first, then 'A' as one little-endian UTF-16 unit.
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B,
                                         0x0A, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00};
  EXPECT_EQ(block, expected);
  const auto parsed = ParseBlock(block);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.senderWindow, 0x01020304u);
  EXPECT_EQ(parsed->header.senderHandle, 0x0A0B0C0Du);
  EXPECT_EQ(parsed->header.payloadLength, 2u);
  EXPECT_EQ(PayloadText(parsed->payload), u"A");
}

TEST(BlockLayout, TextPayloadIsUnitsAndOneZeroUnit) {
  struct Case {
    std::u16string text;
    size_t payloadSize;
  };
  // The emoji is a surrogate pair: two units plus the zero unit make 6 bytes, as do the two CJK
  // characters.
  const Case cases[] = {{u"", 2}, {u"a", 4}, {u"中文", 6}, {u"\U0001F600", 6}};
  for (const auto& c : cases) {
    const auto payload = TextPayload(c.text);
    ASSERT_EQ(payload.size(), c.payloadSize);
    EXPECT_EQ(payload[payload.size() - 1], 0);
    EXPECT_EQ(payload[payload.size() - 2], 0);
    EXPECT_EQ(PayloadText(payload), c.text + u'\0');
  }
}

TEST(BlockLayout, ShortOrOverlongBlocksAreReadOnlyAsFarAsTheyGo) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool hasHeader;
    size_t payloadSize;
    std::u16string text;
  };
  // The payload is the smaller of the declared length and the bytes after the header, and
  // PayloadText keeps only whole units. So length 1000 over 4 bytes gives 'B' plus a zero unit,
  // and length 3 drops the odd 0x44 byte.
  const Case cases[] = {
      {"empty", {}, false, 0, u""},
      {"shorter than a header", {1, 2, 3, 4, 5}, false, 0, u""},
      {"zero-filled header", std::vector<uint8_t>(14, 0), true, 0, u""},
      {"length past the block", BlockWith(1, 2, 1000, {0x42, 0, 0, 0}), true, 4, std::u16string(u"B\0", 2)},
      {"length near 4 GiB", BlockWith(1, 2, 0xFFFFFFFF, {0x42, 0}), true, 2, u"B"},
      {"odd payload length", BlockWith(1, 2, 3, {0x43, 0, 0x44}), true, 3, u"C"},
      {"one-byte payload", BlockWith(1, 2, 1, {0x45}), true, 1, u""},
      {"shorter length than the block", BlockWith(1, 2, 2, {0x46, 0, 0x47, 0}), true, 2, u"F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = ParseBlock(c.block);
    ASSERT_EQ(parsed.has_value(), c.hasHeader);
    if (!parsed) continue;
    EXPECT_EQ(parsed->payload.size(), c.payloadSize);
    EXPECT_EQ(PayloadText(parsed->payload), c.text);
  }
}

}  // namespace
}  // namespace panehost::ipc
