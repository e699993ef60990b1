// Inflates arbitrary bytes. Whatever zlib decodes completely must come out
// of our inflater byte for byte; nothing may crash, hang or overrun.
#include <zlib.h>

#include <cstdlib>

#include "codec/codec_errors.h"
#include "fuzz_support.h"

namespace {

// Output cap: enough for every interesting stream, small enough to stay fast.
constexpr size_t kMaxOutput = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace datamend::codec;
  std::vector<uint8_t> reference(kMaxOutput);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reference.data();
  z.avail_out = static_cast<uInt>(reference.size());
  const bool zlibComplete = inflate(&z, Z_FINISH) == Z_STREAM_END;
  reference.resize(z.total_out);
  inflateEnd(&z);

  static ExtractionBuffers buffers;
  fuzz::BufferExtractIo io(data, size);
  ExtractStage stage(buffers, io);
  MemberFacts facts;
  facts.method = kMethodDeflated;
  facts.compressedSize = static_cast<uint32_t>(size);
  facts.uncompressedSize = static_cast<uint32_t>(zlibComplete ? reference.size() : kMaxOutput);
  stage.BeginMember(facts);
  try {
    stage.DecodeMember();
  } catch (const CodecError&) {
    if (zlibComplete) std::abort();
    return 0;
  }
  if (zlibComplete && io.out != reference) std::abort();
  return 0;
}
