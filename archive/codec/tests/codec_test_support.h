// Shared fixtures of the codec tests: an in-memory archive side for the
// extraction stage, with zlib as the reference coder and the data corpus
// taken from the archive tests' support.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec_errors.h"
#include "codec/extract_io.h"
#include "codec/extract_stage.h"
#include "test_support/test_corpus.h"
#include "test_support/zlib_reference.h"

namespace datamend::codec::testing {

using Bytes = std::vector<uint8_t>;

inline uint32_t Crc(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// How the destination takes the plain bytes: handed over in blocks (as a
// file does), or written into storage it lends (as a memory stream does).
// kLentMoving moves that storage on every loan, as a growing stream may, so
// a decoder that kept an old pointer reads freed memory.
enum class Destination { kBlocks, kLent, kLentMoving };

inline std::string DestinationName(const ::testing::TestParamInfo<Destination>& info) {
  switch (info.param) {
    case Destination::kBlocks:
      return "Blocks";
    case Destination::kLent:
      return "Lent";
    case Destination::kLentMoving:
      return "LentMoving";
  }
  return "Unknown";
}

// Serves the member's bytes from memory and collects the output.
class MemoryExtractIo : public ExtractIo {
 public:
  explicit MemoryExtractIo(Bytes compressed, Destination d = Destination::kBlocks)
      : in(std::move(compressed)), destination(d) {}

  size_t ReadCompressed(uint8_t* buf, size_t n) override {
    size_t take = std::min(n, in.size() - pos);
    if (maxRead != 0) take = std::min(take, maxRead);
    std::copy(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + take), buf);
    pos += take;
    return take;
  }
  void Decipher(uint8_t* buf, size_t n, bool storedMember) override {
    for (size_t i = 0; i < n; ++i) buf[i] ^= key;
    (storedMember ? decipheredStored : decipheredOther) += n;
  }
  uint64_t DestinationPosition() const override { return startPosition + delivered; }
  size_t WritePlain(const uint8_t* buf, size_t n) override {
    ++blocks;
    largestBlock = std::max(largestBlock, n);
    const size_t take = std::min(n, writeLimit - out.size());
    out.insert(out.end(), buf, buf + take);
    delivered += take;
    return take;
  }
  uint8_t* LendPlain(size_t size) override {
    if (destination == Destination::kBlocks) return nullptr;
    ++loans;
    const size_t end = std::max(out.size(), delivered + size);
    if (destination == Destination::kLentMoving) {
      Bytes moved(out);
      moved.resize(end, kUnwritten);
      out.swap(moved);
    } else {
      out.resize(end, kUnwritten);
    }
    return out.data() + delivered;
  }
  void CommitLent(size_t n) override {
    ++blocks;
    largestBlock = std::max(largestBlock, n);
    delivered += n;
  }
  void EndLending() override { out.resize(delivered); }
  bool CancelRequested() override { return cancelAfterPolls >= 0 && polls++ >= cancelAfterPolls; }
  void Delivered(uint32_t, uint32_t deliveredForMember) override { lastDelivered = deliveredForMember; }
  void MessageBox(std::string_view text, std::string_view caption) override {
    messages.push_back(std::string(caption) + ": " + std::string(text));
  }

  // Lent room starts out with this byte, so a decoder that delivers room it
  // never wrote shows.
  static constexpr uint8_t kUnwritten = 0xCD;

  Bytes in;
  Destination destination;
  size_t loans = 0;
  size_t delivered = 0;
  size_t pos = 0;
  size_t maxRead = 0;  // 0: no limit on one read
  uint8_t key = 0;
  size_t decipheredStored = 0;
  size_t decipheredOther = 0;
  uint64_t startPosition = 0;
  Bytes out;
  size_t writeLimit = SIZE_MAX;
  size_t blocks = 0;
  size_t largestBlock = 0;
  int cancelAfterPolls = -1;
  int polls = 0;
  uint32_t lastDelivered = 0;
  std::vector<std::string> messages;
};

struct Decoded {
  Bytes out;
  bool knownMethod = true;
  std::vector<std::string> messages;
};

// Decodes one member as the reader would: fresh stage state, shared buffers.
inline Decoded DecodeMember(uint16_t method, const Bytes& compressed, uint32_t uncompressedSize,
                            uint16_t flags = 0, Destination destination = Destination::kBlocks) {
  static ExtractionBuffers buffers;
  MemoryExtractIo io(compressed, destination);
  ExtractStage stage(buffers, io);
  MemberFacts facts;
  facts.method = method;
  facts.flags = flags;
  facts.compressedSize = static_cast<uint32_t>(compressed.size());
  facts.uncompressedSize = uncompressedSize;
  stage.BeginMember(facts);
  Decoded d;
  d.knownMethod = stage.DecodeMember();
  d.out = std::move(io.out);
  d.messages = std::move(io.messages);
  return d;
}

// Runs one member through a stage over `io` and returns the exception text
// ("" when none).
inline std::string RunMember(MemberFacts facts, MemoryExtractIo& io) {
  static ExtractionBuffers buffers;
  ExtractStage stage(buffers, io);
  stage.BeginMember(facts);
  try {
    stage.DecodeMember();
  } catch (const CodecError& e) {
    return e.what();
  }
  return "";
}

inline MemberFacts Facts(uint16_t method, size_t compressed, size_t uncompressed, uint16_t flags = 0) {
  MemberFacts f;
  f.method = method;
  f.flags = flags;
  f.compressedSize = static_cast<uint32_t>(compressed);
  f.uncompressedSize = static_cast<uint32_t>(uncompressed);
  return f;
}

using datamend::testing::MixedBytes;
using datamend::testing::RandomBytes;
using datamend::testing::RecordBytes;
using datamend::testing::TextBytes;
using datamend::testing::ZlibRawDeflate;
using datamend::testing::ZlibRawInflate;

}  // namespace datamend::codec::testing

#include "codec/deflater.h"

namespace datamend::codec::testing {

// Feeds the source from memory (in pieces of at most `maxRead`) and
// collects what the compressor hands over.
class MemoryDeflateIo : public DeflateIo {
 public:
  explicit MemoryDeflateIo(const Bytes& source) : src(source) {}
  uint16_t ReadInput(uint8_t* buf, uint16_t count) override {
    size_t take = std::min<size_t>(count, src.size() - pos);
    if (maxRead != 0) take = std::min(take, maxRead);
    std::copy_n(src.begin() + static_cast<long>(pos), take, buf);
    pos += take;
    return static_cast<uint16_t>(take);
  }
  void WriteOutput(uint8_t* buf, size_t size, size_t count) override {
    ++writes;
    for (size_t i = 0; i < size * count; ++i) buf[i] ^= key;  // like an in-place cipher
    out.insert(out.end(), buf, buf + size * count);
  }
  void TraceMessage(std::string_view text) override { traces.emplace_back(text); }

  const Bytes& src;
  size_t pos = 0;
  size_t maxRead = 0;
  uint8_t key = 0;
  Bytes out;
  size_t writes = 0;
  std::vector<std::string> traces;
};

struct Deflated {
  Bytes out;
  uint32_t size = 0;
  MemberFacts entry;
  std::vector<std::string> traces;
};

// Compresses as the writer does: one set of work blocks and static tables
// reused by every entry.
inline Deflated DeflateWithCodec(const Bytes& source, int level, size_t maxRead = 0, uint8_t key = 0) {
  static CompressorBuffers buffers;
  static DeflateStaticTables tables;
  MemoryDeflateIo io(source);
  io.maxRead = maxRead;
  io.key = key;
  Deflated d;
  d.entry.method = kMethodDeflated;
  d.entry.internalAttributes = kAttrUnknown;
  Deflater deflater(buffers, tables);
  d.size = deflater.DeflateLazy(level, d.entry, io);
  d.out = std::move(io.out);
  d.traces = std::move(io.traces);
  return d;
}

}  // namespace datamend::codec::testing
