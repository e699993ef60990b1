// Joins the decoding stage to the reader: the member's compressed bytes come
// from the archive stream (part after part in a set), are deciphered with the
// reader's keys, and plain bytes go to the target under the running CRC with
// the reader's progress events, message pump and cancel flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/extract_io.h"
#include "stream/stream.h"

namespace datamend {

class TBexoUnPack;

class ReaderExtractIo final : public codec::ExtractIo {
 public:
  ReaderExtractIo(TBexoUnPack& reader, TStream& target)
      : reader_(reader), target_(target), memberStart_(target.Position()) {}
  // A memory target lends its storage to the decoders when the member is
  // appended to it; `expectedBytes` is what the member will likely hold,
  // reserved up front so the stream does not move as it grows.
  ReaderExtractIo(TBexoUnPack& reader, TMemoryStream& target, uint64_t expectedBytes)
      : reader_(reader),
        target_(target),
        memberStart_(target.Position()),
        lender_(&target),
        expectedBytes_(expectedBytes) {}

  size_t ReadCompressed(uint8_t* buf, size_t n) override;
  void Decipher(uint8_t* buf, size_t n, bool storedMember) override;
  uint64_t DestinationPosition() const override;
  size_t WritePlain(const uint8_t* buf, size_t n) override;
  uint8_t* LendPlain(size_t size) override;
  void CommitLent(size_t n) override;
  void EndLending() override;
  bool CancelRequested() override;
  void Delivered(uint32_t count, uint32_t deliveredForMember) override;
  void MessageBox(std::string_view text, std::string_view caption) override;

 private:
  TBexoUnPack& reader_;
  TStream& target_;
  // Where this member's bytes begin in the target: members matched by one
  // mask follow each other in one stream, and each is held to its own size.
  int64_t memberStart_;
  TMemoryStream* lender_ = nullptr;
  uint64_t expectedBytes_ = 0;
  bool lending_ = false;
};

}  // namespace datamend
