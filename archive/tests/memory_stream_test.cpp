#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "support/exceptions.h"

namespace datamend {
namespace {

std::string Text(const TMemoryStream& m) {
  return std::string(m.Data().begin(), m.Data().end());
}

TMemoryStream StreamOf(const std::string& s) {
  return TMemoryStream(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The stream leaves grown storage unset and must fill what it exposes: a
// shrink followed by growth would otherwise show the old bytes again.
TEST(MemoryStream, BytesNeverWrittenReadAsZeros) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    void (*run)(TMemoryStream&);
    std::string expected;
  };
  const Case cases[] = {
      {"grown by SetSize after a shrink",
       [](TMemoryStream& m) {
         m.SetSize(2);
         m.SetSize(6);
       },
       "ab\0\0\0\0"s},
      {"written past the end after a shrink",
       [](TMemoryStream& m) {
         m.SetSize(1);
         m.Seek(4, soBeginning);
         m.Write("Z", 1);
       },
       "a\0\0\0Z"s},
      {"extended at a position past the end",
       [](TMemoryStream& m) {
         m.SetSize(2);
         m.Seek(5, soBeginning);
         m.ExtendAtPosition(0);
       },
       "ab\0\0\0"s},
  };
  for (const Case& c : cases) {
    TMemoryStream m = StreamOf("abcdef");
    c.run(m);
    EXPECT_EQ(Text(m), c.expected) << c.name;
  }
}

TEST(MemoryStream, ExtendAtPositionKeepsTheBytesAndHandsOutTheRoomAtThePosition) {
  TMemoryStream m = StreamOf("abcdef");
  m.Seek(2, soBeginning);
  uint8_t* room = m.ExtendAtPosition(10);
  EXPECT_EQ(m.Size(), 12);
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(room, m.Data().data() + 2);
  EXPECT_EQ(Text(m).substr(0, 6), "abcdef");
  room[0] = 'X';
  // Room inside the data does not shorten it.
  m.ExtendAtPosition(1);
  EXPECT_EQ(m.Size(), 12);
  EXPECT_EQ(Text(m).substr(0, 6), "abXdef");
  EXPECT_THROW(m.ExtendAtPosition(-1), EStreamError);
}

TEST(MemoryStream, ReservedRoomKeepsTheBytesInPlaceAsTheStreamGrows) {
  TMemoryStream m = StreamOf("abc");
  m.Reserve(1 << 16);
  const uint8_t* before = m.Data().data();
  m.Seek(0, soEnd);
  const std::vector<uint8_t> block(1000, 'x');
  for (int i = 0; i < 60; ++i) m.Write(block.data(), static_cast<int32_t>(block.size()));
  EXPECT_EQ(m.Data().data(), before);
  EXPECT_EQ(m.Size(), 3 + 60000);
  // Smaller reservations change nothing.
  m.Reserve(10);
  EXPECT_EQ(m.Data().data(), before);
}

// The stream grows from nothing to megabytes (its block is moved to larger
// room many times on the way) and every byte stays where it was written;
// emptying keeps the room.
TEST(MemoryStream, GrowingFromEmptyKeepsEveryByte) {
  TMemoryStream m;
  std::vector<uint8_t> expected;
  uint32_t state = 1;
  for (size_t piece = 1; expected.size() < (3u << 20); piece = piece * 3 % 70001 + 1) {
    std::vector<uint8_t> bytes(piece);
    for (auto& b : bytes) b = static_cast<uint8_t>(state = state * 1103515245 + 12345);
    ASSERT_EQ(m.Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(m.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.Data().begin()));
  const uint8_t* room = m.Data().data();
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  m.Write(expected.data(), 1000);
  EXPECT_EQ(m.Data().data(), room);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 1000, m.Data().begin()));
}

}  // namespace
}  // namespace datamend
