// Deflates arbitrary bytes at a level chosen by the input and checks that
// both our inflater and zlib give the bytes back.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "codec/deflater.h"
#include "fuzz_support.h"

namespace {

// Source that hands out at most `piece` bytes per read and collects everything written, so the
// deflater meets short reads.
class SourceIo : public datamend::codec::DeflateIo {
 public:
  SourceIo(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  uint16_t ReadInput(uint8_t* buf, uint16_t count) override {
    const size_t take = std::min({static_cast<size_t>(count), size_ - pos_, piece_});
    std::copy_n(data_ + pos_, take, buf);
    pos_ += take;
    return static_cast<uint16_t>(take);
  }
  void WriteOutput(uint8_t* buf, size_t size, size_t count) override {
    out.insert(out.end(), buf, buf + size * count);
  }
  std::vector<uint8_t> out;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace datamend::codec;
  if (size < 2) return 0;
  // Byte 0 picks level 1..9, byte 1 the piece size; the rest is the data to compress.
  const int level = 1 + data[0] % 9;
  // The source hands out pieces of 1 to 256 x 256 bytes.
  const size_t piece = (static_cast<size_t>(data[1]) + 1) * 256;
  data += 2;
  size -= 2;

  static CompressorBuffers compressorBuffers;
  static DeflateStaticTables tables;
  SourceIo source(data, size, piece);
  MemberFacts entry;
  entry.method = kMethodDeflated;
  Deflater deflater(compressorBuffers, tables);
  const uint32_t compressedSize = deflater.DeflateLazy(level, entry, source);
  // The returned size must equal the bytes handed to the output routine.
  if (compressedSize != source.out.size()) std::abort();
  const std::vector<uint8_t> original(data, data + size);
  // A stored result must be the input verbatim, and neither decoder runs on it.
  if (entry.method == kMethodStored) {
    if (source.out != original) std::abort();
    return 0;
  }

  // One spare byte of room lets output beyond the original show up, so the comparison rejects it.
  std::vector<uint8_t> viaZlib(size + 1);
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum.
  inflateInit2(&z, -15);
  z.next_in = source.out.data();
  z.avail_in = static_cast<uInt>(source.out.size());
  z.next_out = viaZlib.data();
  z.avail_out = static_cast<uInt>(viaZlib.size());
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  viaZlib.resize(z.total_out);
  inflateEnd(&z);
  if (viaZlib != original) std::abort();

  static ExtractionBuffers buffers;
  // Without lending, the stage's inflater takes the same stream through its buffered output path.
  fuzz::BufferExtractIo io(source.out.data(), source.out.size());
  ExtractStage stage(buffers, io);
  MemberFacts facts;
  facts.method = kMethodDeflated;
  facts.compressedSize = compressedSize;
  facts.uncompressedSize = static_cast<uint32_t>(size);
  stage.BeginMember(facts);
  stage.DecodeMember();
  if (io.out != original) std::abort();
  return 0;
}
