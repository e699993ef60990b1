// The data stage of extraction: takes one member's compressed bytes, decodes
// them by the member's method and delivers the plain bytes in blocks of at
// most 32768 to the destination.
#pragma once

#include <cstdint>

#include "codec/extract_io.h"
#include "codec/extraction_buffers.h"
#include "codec/huffman_tables.h"
#include "codec/member_facts.h"

namespace datamend::codec {

class ExtractStage {
 public:
  ExtractStage(ExtractionBuffers& buffers, ExtractIo& io) : buffers_(buffers), io_(io) {}

  // Resets the stage for a member. The reader has positioned the archive
  // stream on the member's first data byte (after any cipher header) and
  // `facts` stays alive and is updated while the member is decoded.
  void BeginMember(MemberFacts& facts);

  // Runs the decoder of the member's method. An unknown method shows the
  // "Unknown Compression Method" message, decodes nothing and answers false.
  bool DecodeMember();

  void Unstore();
  void Unshrink();
  void Unreduce();
  void Explode();
  void Inflate();

  // The next compressed byte; 8 when one was delivered, 0 when none.
  unsigned ReadInputByte(uint8_t& b) {
    if (budget_ <= 0) return 0;
    --budget_;
    if (inCount_ == 0 && !RefillInput()) return 0;
    b = *inCursor_++;
    --inCount_;
    return 8;
  }

  // Hands the decoder every compressed byte the input buffer holds (within
  // the budget) at once, as that many ReadInputByte calls would; an empty
  // span when none is left.
  struct InputSpan {
    const uint8_t* data;
    uint32_t size;
  };
  InputSpan BorrowInput();

  // Below this a direct read costs more in calls than the copy it saves.
  static constexpr uint32_t kDirectReadMinimum = 4096;

  // Up to n compressed bytes at once, as n calls of ReadInputByte would
  // deliver them; returns how many were delivered. Once the input buffer is
  // empty, pieces of at least `directMinimum` bytes are read straight into
  // `dst`.
  uint32_t ReadInputBytes(uint8_t* dst, uint32_t n, uint32_t directMinimum = kDirectReadMinimum);

  // Caps the next refill of the input buffer at n bytes. After a stored
  // block that drained the input, the inflater asks for just the next
  // block's header: a following stored payload is then read straight into
  // the window instead of passing through the input buffer first.
  void CapNextRefill(uint32_t n) { refillCap_ = n; }
  bool InputDrained() const { return inCount_ == 0; }

  // Plain bytes put straight into the destination's storage (see
  // ExtractIo::LendPlain): room for the next `size` bytes after those
  // delivered, or nullptr when the destination cannot lend or the member is
  // too large for 32-bit offsets into it. Bytes put in earlier room and not
  // yet delivered stay in place.
  uint8_t* LendRoom(uint32_t size);
  // Delivers the first n bytes of the lent room as one block, under the same
  // size check, progress and counting as a block handed over.
  void DeliverLent(uint32_t n);

  // Hands the output buffer to the destination.
  void FlushOutputWindow();
  // Appends the first n window bytes to the output buffer.
  void CopyWindowToOutput(uint32_t n);

  uint32_t BytesDelivered() const { return delivered_; }

  // Bytes waiting in the output buffer; AdvanceOutput counts bytes a decoder
  // placed there itself and flushes a full buffer.
  uint32_t OutputCount() const { return outCount_; }
  void AdvanceOutput(uint32_t n) {
    outCount_ += n;
    if (outCount_ == ExtractionBuffers::kChunkBytes) FlushOutputWindow();
  }

  // Builds a decoder's tables; shows the out-of-memory message on result 3.
  int BuildTables(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                  const uint16_t* extras, HuffmanTables& table, unsigned& lookupWidth);

  // Code reader of unshrink and unreduce: the next n (1..16) bits.
  uint32_t ReadBits(unsigned n);
  bool InputEnded() const { return inputEnded_; }

  ExtractionBuffers& buffers() { return buffers_; }
  const MemberFacts& facts() const { return *facts_; }
  // Compressed bytes the decoder may still take (below zero once exhausted).
  int64_t budget() const { return budget_; }

 private:
  bool RefillInput();
  // Writes a block of plain bytes to the destination under the size check.
  void Deliver(const uint8_t* data, uint32_t count);
  // The size check of a block about to be delivered, and its counting after.
  void CheckBlockSize(uint32_t count);
  void CountDelivered(uint32_t count);
  void PollCancel();
  // Reads exactly n bytes of the member or raises "Premature end of file".
  void ReadChunk(uint8_t* buf, uint32_t n);

  ExtractionBuffers& buffers_;
  ExtractIo& io_;
  MemberFacts* facts_ = nullptr;

  const uint8_t* inCursor_ = nullptr;
  uint32_t inCount_ = 0;
  int64_t budget_ = 0;
  uint32_t refillCap_ = ExtractionBuffers::kChunkBytes;

  uint32_t outCount_ = 0;
  uint32_t delivered_ = 0;

  uint32_t codeBuffer_ = 0;
  unsigned codeBits_ = 0;
  bool inputEnded_ = false;
};

}  // namespace datamend::codec
