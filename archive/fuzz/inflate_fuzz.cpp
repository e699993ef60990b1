// Feeds arbitrary bytes to the inflater as a deflated member's data: it must
// end (complete, given up on as invalid, or with the stage's own exception)
// without crash, hang or a byte beyond the member's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/codec_errors.h"
#include "codec/extract_io.h"
#include "codec/extract_stage.h"
#include "codec/extraction_buffers.h"
#include "codec/member_facts.h"

namespace {

// The member's announced size: large enough for any expansion a short input
// allows, small enough to keep a run in memory.
constexpr uint32_t kUncompressedSize = 1u << 24;

class MemoryIo final : public datamend::codec::ExtractIo {
 public:
  MemoryIo(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t ReadCompressed(uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, size_ - at_);
    std::copy_n(data_ + at_, k, buf);
    at_ += k;
    return k;
  }
  void Decipher(uint8_t*, size_t, bool) override {}
  uint64_t DestinationPosition() const override { return out_.size(); }
  size_t WritePlain(const uint8_t* buf, size_t n) override {
    out_.insert(out_.end(), buf, buf + n);
    return n;
  }

  size_t produced() const { return out_.size(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static datamend::codec::ExtractionBuffers buffers;
  MemoryIo io(data, size);
  datamend::codec::ExtractStage stage(buffers, io);
  datamend::codec::MemberFacts facts;
  facts.method = datamend::codec::kMethodDeflated;
  facts.compressedSize = static_cast<uint32_t>(size);
  facts.uncompressedSize = kUncompressedSize;
  stage.BeginMember(facts);
  try {
    stage.DecodeMember();
  } catch (const datamend::codec::CodecError&) {
  }
  if (io.produced() > kUncompressedSize) std::abort();
  return 0;
}
