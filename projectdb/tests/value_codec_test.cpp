// The tagged value encoding: exact bytes written, what the readers accept,
// and that lengths from a stream never outrun the bytes it holds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"
#include "stream/extended_float.h"
#include "stream/value_reader.h"
#include "stream/value_writer.h"
#include "stream_bytes.h"

namespace projectdb {
namespace {

// Pins the tagged value format that TWriter produces and TReader consumes, where each value is a
// one-byte tag followed by a payload whose size the tag fixes or a length prefix gives. Written
// runs a writer callback against a fresh memory stream and returns the bytes. The read tests build
// streams from literal bytes and check the values, the positions and the EReadError messages
// raised. kBuffer sets every reader's and writer's buffer size, and two tests outrun it on
// purpose. The ExtendedFloat tests check the ten-byte float conversion alone, both round trips and
// rounding of values a double cannot hold.
constexpr size_t kBuffer = 16384;

using Bytes = std::vector<uint8_t>;

template <typename Write>
Bytes Written(Write write) {
  datamend::TMemoryStream stream;
  {
    // The inner scope ends the writer before the bytes are taken, so the test expects everything
    // written to be in the stream once the writer is gone.
    TWriter writer(stream, kBuffer);
    write(writer);
  }
  return testing::BytesOf(stream);
}

// head is taken by value, so the caller's vector is left as it was.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct IntegerCase {
  int32_t value;
  Bytes bytes;
};

TEST(ValueCodec, IntegersTakeTheSmallestTagAndReadBack) {
  // Each integer takes the smallest of tags 0x02, 0x03 and 0x04 whose signed little-endian range
  // of one, two or four bytes holds it. For example, 251 is over 127 and so needs 0x03 with FB 00,
  // and 32768 is over 32767 and so needs 0x04.
  const std::vector<IntegerCase> cases = {
      {0, {0x02, 0x00}},           {127, {0x02, 0x7F}},
      {-128, {0x02, 0x80}},        {128, {0x03, 0x80, 0x00}},
      {-129, {0x03, 0x7F, 0xFF}},  {-32768, {0x03, 0x00, 0x80}},
      {32767, {0x03, 0xFF, 0x7F}}, {32768, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {251, {0x03, 0xFB, 0x00}},   {std::numeric_limits<int32_t>::min(), {0x04, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TWriter& w) { w.WriteInteger(c.value); }), c.bytes) << c.value;
    datamend::TMemoryStream stream(c.bytes);
    TReader reader(stream, kBuffer);
    EXPECT_EQ(reader.ReadInteger(), c.value);
    // The reader must consume exactly the tag plus its payload, no more.
    EXPECT_EQ(reader.Position(), c.bytes.size());
  }
}

struct TextCase {
  std::string name;
  std::string gbk;
  Bytes bytes;
};

TEST(ValueCodec, TextIsAsciiShortLongOrUtf8AndReadsBackAsGbk) {
  const std::string a255(255, 'a');
  const std::string a256(256, 'a');
  // 0x06 takes a one-byte length for ASCII up to 255 bytes, and 0x0C a four-byte little-endian
  // length from 256 on. 0x14 with a four-byte length of UTF-8 bytes is used once a non-ASCII byte
  // appears. The GBK character's two bytes become three UTF-8 bytes, giving length 3, or 4 with
  // the leading 'a'.
  const std::vector<TextCase> cases = {
      {"abc", "abc", {0x06, 0x03, 0x61, 0x62, 0x63}},
      {"empty", "", {0x06, 0x00}},
      {"255 ascii bytes", a255, Concat({0x06, 0xFF}, Bytes(a255.begin(), a255.end()))},
      {"256 ascii bytes", a256, Concat({0x0C, 0x00, 0x01, 0x00, 0x00}, Bytes(a256.begin(), a256.end()))},
      {"one GBK character", "\xCA\xFD", {0x14, 0x03, 0x00, 0x00, 0x00, 0xE6, 0x95, 0xB0}},
      {"mixed", "a\xCA\xFD", {0x14, 0x04, 0x00, 0x00, 0x00, 0x61, 0xE6, 0x95, 0xB0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(c.gbk); }), c.bytes) << c.name;
    datamend::TMemoryStream stream(c.bytes);
    TReader reader(stream, kBuffer);
    EXPECT_EQ(reader.ReadString(), c.gbk) << c.name;
  }
}

TEST(ValueCodec, MarkersSignatureAndFloatHaveFixedBytes) {
  // The signature is four fixed bytes with no tag in front.
  EXPECT_EQ(Written([](TWriter& w) { w.WriteSignature(); }), (Bytes{0x54, 0x50, 0x46, 0x30}));
  // List begin is 0x01, true 0x09, false 0x08 and list end 0x00.
  EXPECT_EQ(Written([](TWriter& w) {
              w.WriteListBegin();
              w.WriteBoolean(true);
              w.WriteBoolean(false);
              w.WriteListEnd();
            }),
            (Bytes{0x01, 0x09, 0x08, 0x00}));
  // Tag 0x05 is followed by ten little-endian bytes: an eight-byte significand with an explicit
  // integer bit, then the sign and exponent. For 1.0 that is 0x8000000000000000 and 0x3FFF, and
  // -2.0 raises the exponent to 0x4000 and sets the sign bit, giving 0xC000.
  EXPECT_EQ(Written([](TWriter& w) { w.WriteFloat(1.0); }),
            (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_EQ(Written([](TWriter& w) { w.WriteFloat(-2.0); }),
            (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}));
}

TEST(ValueCodec, BooleanReaderConsumesOneByteWhateverTheTag) {
  datamend::TMemoryStream stream(Bytes{0x02, 0x7F});
  TReader reader(stream, kBuffer);
  // ReadBoolean takes one tag byte, and tag 0x02 reads as false. The integer's payload 0x7F is
  // left unread, so NextValue then sees it as a tag.
  EXPECT_FALSE(reader.ReadBoolean());
  EXPECT_EQ(reader.Position(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(reader.NextValue()), 0x7F);
}

TEST(ValueCodec, FloatReaderAcceptsIntegerTags) {
  struct Case {
    Bytes bytes;
    double value;
  };
  // Tag 0x13 carries an eight-byte little-endian integer, here 2^32. In the last case the
  // significand 0xC000000000000000 at exponent 0x3FFF is 1.5.
  const std::vector<Case> cases = {
      {{0x02, 0xFE}, -2.0},
      {{0x03, 0x00, 0x80}, -32768.0},
      {{0x04, 0x00, 0x00, 0x01, 0x00}, 65536.0},
      {{0x13, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 4294967296.0},
      {{0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}, 1.5},
  };
  for (const auto& c : cases) {
    datamend::TMemoryStream stream(c.bytes);
    TReader reader(stream, kBuffer);
    EXPECT_EQ(reader.ReadFloat(), c.value);
  }
}

TEST(ValueCodec, StringReaderDecodesUtf16) {
  // "数" is U+6570; "x" follows it.
  datamend::TMemoryStream stream(Bytes{0x12, 0x02, 0x00, 0x00, 0x00, 0x70, 0x65, 0x78, 0x00});
  // Tag 0x12 gives a count of two little-endian UTF-16 units, and the text comes back re-encoded
  // as GBK.
  TReader reader(stream, kBuffer);
  EXPECT_EQ(reader.ReadString(), "\xCA\xFDx");
}

struct ErrorCase {
  std::string name;
  Bytes bytes;
  enum Op { Integer, Float, String, ListBegin, ListEnd, Signature } op;
  std::string message;
};

TEST(ValueCodec, ReadersRefuseWrongTagsAndShortStreams) {
  // A wrong tag raises kInvalidPropertyValue, and too few bytes raise kStreamReadError.
  // ReadInteger refuses tag 0x13 although ReadFloat takes it. The long-string cases claim lengths
  // of 0xFFFFFFFF or 0x80000000 with one byte behind them, and must fail as short reads.
  const std::vector<ErrorCase> cases = {
      {"integer over a float",
       {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F},
       ErrorCase::Integer,
       kInvalidPropertyValue},
      {"integer over vaInt64", {0x13, 0, 0, 0, 0, 0, 0, 0, 0}, ErrorCase::Integer, kInvalidPropertyValue},
      {"float over a string", {0x06, 0x00}, ErrorCase::Float, kInvalidPropertyValue},
      {"string over an integer", {0x02, 0x01}, ErrorCase::String, kInvalidPropertyValue},
      {"list start over a list end", {0x00}, ErrorCase::ListBegin, kInvalidPropertyValue},
      {"list end over a list start", {0x01}, ErrorCase::ListEnd, kInvalidPropertyValue},
      {"integer cut short", {0x03, 0x80}, ErrorCase::Integer, kStreamReadError},
      {"float cut short", {0x05, 0, 0, 0}, ErrorCase::Float, kStreamReadError},
      {"nothing at all", {}, ErrorCase::Integer, kStreamReadError},
      {"short string cut short", {0x06, 0x05, 0x61}, ErrorCase::String, kStreamReadError},
      {"long string claiming 4 GB",
       {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0x61},
       ErrorCase::String,
       kStreamReadError},
      {"UTF-8 claiming 2 GB", {0x14, 0x00, 0x00, 0x00, 0x80, 0x61}, ErrorCase::String, kStreamReadError},
      {"UTF-16 claiming 4 G units",
       {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x00},
       ErrorCase::String,
       kStreamReadError},
      {"empty signature", {}, ErrorCase::Signature, kStreamReadError},
      {"short signature", {'T', 'P', 'F'}, ErrorCase::Signature, kStreamReadError},
      {"wrong signature", {'T', 'P', 'F', '1'}, ErrorCase::Signature, kInvalidStreamFormat},
  };
  for (const auto& c : cases) {
    datamend::TMemoryStream stream(c.bytes);
    TReader reader(stream, kBuffer);
    try {
      switch (c.op) {
        case ErrorCase::Integer:
          reader.ReadInteger();
          break;
        case ErrorCase::Float:
          reader.ReadFloat();
          break;
        case ErrorCase::String:
          reader.ReadString();
          break;
        case ErrorCase::ListBegin:
          reader.ReadListBegin();
          break;
        case ErrorCase::ListEnd:
          reader.ReadListEnd();
          break;
        case ErrorCase::Signature:
          reader.ReadSignature();
          break;
      }
      // This is reached only when the read returned normally. An exception other than EReadError
      // escapes the catch and fails the test.
      ADD_FAILURE() << c.name << ": nothing raised";
    } catch (const EReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(ValueCodec, ValuesLargerThanTheBufferPassThrough) {
  // 100000 bytes is over six times kBuffer, so the string cannot pass through in one fill. The
  // integers on either side show that writer and reader stay aligned around it.
  const std::string big(100000, 'q');
  datamend::TMemoryStream stream;
  {
    TWriter writer(stream, kBuffer);
    writer.WriteInteger(7);
    writer.WriteString(big);
    writer.WriteInteger(-7);
  }
  stream.SetPosition(0);
  TReader reader(stream, kBuffer);
  EXPECT_EQ(reader.ReadInteger(), 7);
  EXPECT_EQ(reader.ReadString(), big);
  EXPECT_EQ(reader.ReadInteger(), -7);
}

TEST(ValueCodec, ReaderLeavesTheStreamAfterTheLastByteConsumed) {
  // The reader may fill its buffer far past what it uses. Once it is destroyed, the stream must
  // sit at 3: the integer's tag and payload plus the boolean's single byte.
  Bytes bytes(40000, 0x02);  // many one-byte integers' tags and payloads
  datamend::TMemoryStream stream(bytes);
  {
    TReader reader(stream, kBuffer);
    reader.ReadInteger();
    reader.ReadBoolean();
  }
  EXPECT_EQ(stream.Position(), 3u);
}

TEST(ExtendedFloat, EveryDoubleSurvivesTheRoundTrip) {
  const std::vector<double> values = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      0.1,
                                      3.141592653589793,
                                      1e308,
                                      -1e-308,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -std::numeric_limits<double>::denorm_min() * 12345,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      45678.5};
  // Bit patterns are compared, so -0.0 and subnormals must keep their exact bits. NaN need only
  // stay a NaN, as its payload is not compared.
  for (double v : values) {
    EXPECT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(DoubleToExtended(v))), std::bit_cast<uint64_t>(v))
        << v;
  }
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::numeric_limits<double>::quiet_NaN()))));
}

// Lays out the ten bytes as the codec reads them: the significand little-endian in bytes 0 to 7,
// then the sign and exponent little-endian in bytes 8 and 9.
ExtendedBytes Extended(uint64_t significand, uint16_t signExponent) {
  ExtendedBytes out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  out[8] = static_cast<uint8_t>(signExponent);
  out[9] = static_cast<uint8_t>(signExponent >> 8);
  return out;
}

TEST(ExtendedFloat, ExtraPrecisionAndRangeAreRoundedToDouble) {
  struct Case {
    std::string name;
    ExtendedBytes bytes;
    double expected;
  };
  const double ulp = std::ldexp(1.0, -52);
  // The 64-bit significand has 11 more bits than a double's 53, so at exponent 0x3FFF one double
  // ulp is 0x800 in the low bits and 0x400 is exactly half. 0x...400 ties to the even 1.0, while
  // 0x...C00 has the kept low bit set and goes up to 1+2ulp. 0x3FFF-1074 gives 2^-1074. The
  // unnormal has its integer bit clear: 0.5 × 2^1 = 1.0.
  const std::vector<Case> cases = {
      {"half an ulp above 1 ties to even", Extended(0x8000000000000400, 0x3FFF), 1.0},
      {"half an ulp above 1+ulp ties up", Extended(0x8000000000000C00, 0x3FFF), 1.0 + 2 * ulp},
      {"just over half rounds up", Extended(0x8000000000000401, 0x3FFF), 1.0 + ulp},
      {"all ones carry into the exponent", Extended(0xFFFFFFFFFFFFFFFF, 0x3FFF), 2.0},
      {"beyond double range", Extended(0x8000000000000000, 0x7000), std::numeric_limits<double>::infinity()},
      {"negative beyond range", Extended(0x8000000000000000, 0xF000),
       -std::numeric_limits<double>::infinity()},
      {"far below double range", Extended(0x8000000000000000, 0x0100), 0.0},
      {"extended denormal", Extended(0x0000000000000001, 0x0000), 0.0},
      {"into a double subnormal", Extended(0x8000000000000000, 0x3FFF - 1074),
       std::numeric_limits<double>::denorm_min()},
      {"unnormal taken by value", Extended(0x4000000000000000, 0x4000), 1.0},
      {"infinity", Extended(0x8000000000000000, 0x7FFF), std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtendedToDouble(c.bytes), c.expected) << c.name;
  // Exponent 0x7FFF with a fraction bit set below the integer bit must decode as NaN.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Extended(0xC000000000000000, 0x7FFF))));
}

}  // namespace
}  // namespace projectdb
