#include <gtest/gtest.h>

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

}  // namespace
}  // namespace datamend
