// Inflates arbitrary bytes. Whatever zlib decodes completely must come out
// of our inflater byte for byte; output handed over in blocks and output
// written into lent storage must agree on every input; nothing may crash,
// hang or overrun.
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

  struct Outcome {
    std::vector<uint8_t> out;
    bool raised = false;
  };
  auto run = [&](bool lend) {
    static ExtractionBuffers buffers;
    fuzz::BufferExtractIo io(data, size, lend);
    ExtractStage stage(buffers, io);
    MemberFacts facts;
    facts.method = kMethodDeflated;
    facts.compressedSize = static_cast<uint32_t>(size);
    facts.uncompressedSize = static_cast<uint32_t>(zlibComplete ? reference.size() : kMaxOutput);
    stage.BeginMember(facts);
    Outcome o;
    try {
      stage.DecodeMember();
    } catch (const CodecError&) {
      o.raised = true;
    }
    o.out = std::move(io.out);
    return o;
  };
  const Outcome blocks = run(false);
  const Outcome lent = run(true);
  if (blocks.raised != lent.raised || blocks.out != lent.out) std::abort();
  if (zlibComplete && (blocks.raised || blocks.out != reference)) std::abort();
  return 0;
}
