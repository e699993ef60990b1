// Runs every decoder on arbitrary member data: the first byte picks the
// method, the second the flag bits and, in its low bit, whether the output
// storage is lent. Nothing may crash, hang or overrun.
#include "codec/codec_errors.h"
#include "fuzz_support.h"

namespace {

constexpr uint16_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8};
// Declared sizes stay small so a run of garbage cannot fill memory.
constexpr uint32_t kMaxDeclaredSize = 1u << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace datamend::codec;
  if (size < 2) return 0;
  static ExtractionBuffers buffers;
  fuzz::BufferExtractIo io(data + 2, size - 2, (data[1] & 1) != 0);
  ExtractStage stage(buffers, io);
  MemberFacts facts;
  facts.method = kMethods[data[0] % (sizeof(kMethods) / sizeof(kMethods[0]))];
  facts.flags = static_cast<uint16_t>(data[1] & (kFlagBit1 | kFlagBit2));
  facts.compressedSize = static_cast<uint32_t>(size - 2);
  facts.uncompressedSize = (static_cast<uint32_t>(data[1]) << 10) % kMaxDeclaredSize + (data[0] >> 3) * 97u;
  stage.BeginMember(facts);
  try {
    stage.DecodeMember();
  } catch (const CodecError&) {
  }
  return 0;
}
