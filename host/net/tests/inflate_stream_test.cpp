/*
 * Checks InflateStream and TInflater against streams made by test::Compress. Whole-buffer
 * inflation must restore the bytes and append them to the output. Anything but one complete
 * zlib-wrapped stream is refused. Feeding pieces must give the same bytes in blocks of at most 64
 * KiB, and a refused block stops the inflater.
 */
#include "net/inflate_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zlib_compress.h"

namespace net {
namespace {

using test::Compress;
using test::kGzipWindowBits;

// Each byte is the low byte of i*7 + i/251, so the data is not one short repeat; i = 252 gives
// (1764 + 1) & 0xFF = 229.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return data;
}

TEST(InflateStream, RestoresZlibStreamsOfAnySize) {
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 300000u}) {
    SCOPED_TRACE(size);
    const auto raw = Pattern(size);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(InflateStream(Compress(raw, MAX_WBITS), out));
    EXPECT_EQ(out, raw);
  }
}

TEST(InflateStream, AppendsToWhatIsThere) {
  std::vector<std::uint8_t> out{1, 2};
  ASSERT_TRUE(InflateStream(Compress({3, 4}, MAX_WBITS), out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(InflateStream, RefusesWhatIsNotOneWholeZlibStream) {
  const auto raw = Pattern(20000);
  const auto zlib = Compress(raw, MAX_WBITS);
  std::vector<std::uint8_t> corrupt = zlib;
  // Flipping two bytes in the middle damages the deflate data itself, not the two-byte header or
  // the trailer.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  std::vector<std::uint8_t> badChecksum = zlib;
  // The last byte belongs to the zlib stream's Adler-32 trailer, so only the checksum is wrong.
  badChecksum.back() ^= 0x01;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
  };
  const Case cases[] = {
      {"gzip file", Compress(raw, kGzipWindowBits)},
      {"raw deflate", Compress(raw, -MAX_WBITS)},
      {"empty body", {}},
      {"plain text", {'h', 'e', 'l', 'l', 'o'}},
      {"cut off", std::vector<std::uint8_t>(zlib.begin(), zlib.begin() + zlib.size() / 2)},
      {"header only", std::vector<std::uint8_t>(zlib.begin(), zlib.begin() + 2)},
      {"corrupt middle", corrupt},
      {"bad checksum", badChecksum},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(InflateStream(c.body, out)) << c.name;
  }
}

// The download's way: the stream in pieces of any size, the output in
// blocks that never exceed the inflater's own; bytes after the stream's end
// change nothing.
TEST(Inflater, TakesTheStreamInPiecesAndHandsOnBoundedBlocks) {
  const auto raw = Pattern(300000);
  auto zlib = Compress(raw, MAX_WBITS);
  // Four bytes after the stream's end must neither fail Feed nor reach the output.
  zlib.insert(zlib.end(), {'t', 'a', 'i', 'l'});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, zlib.size()}) {
    SCOPED_TRACE(piece);
    TInflater inflater;
    std::vector<std::uint8_t> out;
    std::size_t largestBlock = 0;
    const TInflater::Output collect = [&](std::span<const std::uint8_t> block) {
      largestBlock = std::max(largestBlock, block.size());
      out.insert(out.end(), block.begin(), block.end());
      return true;
    };
    // The last piece is shorter when the size is not a multiple of piece.
    for (std::size_t at = 0; at < zlib.size(); at += piece) {
      ASSERT_TRUE(inflater.Feed(std::span(zlib).subspan(at, std::min(piece, zlib.size() - at)), collect));
    }
    EXPECT_TRUE(inflater.Finished());
    EXPECT_EQ(out, raw);
    EXPECT_LE(largestBlock, 64u * 1024u);
  }
}

TEST(Inflater, StopsWhenTheOutputIsRefused) {
  const auto zlib = Compress(Pattern(300000), MAX_WBITS);
  TInflater inflater;
  int blocks = 0;
  // The callback accepts the first block (1 < 2) and refuses the second, so Feed fails after
  // exactly two blocks.
  EXPECT_FALSE(inflater.Feed(zlib, [&](std::span<const std::uint8_t>) { return ++blocks < 2; }));
  EXPECT_EQ(blocks, 2);
  // Once stopped, the inflater refuses further input even with an accepting callback.
  EXPECT_FALSE(inflater.Feed(zlib, [](std::span<const std::uint8_t>) { return true; }));
  EXPECT_FALSE(inflater.Finished());
}

}  // namespace
}  // namespace net
