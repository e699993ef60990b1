/*
 * Carries one member's bytes from the archive stream to the destination: BeginMember resets the
 * cursors and sets the budget to the compressed size, DecodeMember picks the decoder by method,
 * and the decoders pull input through ReadInputByte, BorrowInput, ReadInputBytes or ReadBits and
 * push output through the output buffer, the window copy or lent destination storage. Two counts
 * track input: facts_->compressedSize is what the stream still holds for the member and falls as
 * ReadChunk reads, while budget_ is what the decoder may still take. Every delivered block passes
 * the size check against uncompressedSize and is counted in delivered_. Cancel is polled before
 * archive reads.
 */
#include "codec/extract_stage.h"

#include <algorithm>
#include <cstring>

#include "codec/codec_errors.h"

namespace datamend::codec {

namespace {
constexpr uint32_t kChunk = ExtractionBuffers::kChunkBytes;
// The code reader keeps filling while fewer bits than this are buffered, so
// a 16-bit request never needs a second refill.
constexpr unsigned kCodeReaderFill = 25;
// Decoders address lent output with 32-bit offsets from the member's first
// byte, plus two delivery blocks and a match of slack; larger members go block
// by block.
constexpr uint32_t kMaxLentMember = 0x7FFFFFFF;
}  // namespace

void ExtractStage::BeginMember(MemberFacts& facts) {
  facts_ = &facts;
  inCursor_ = buffers_.input();
  inCount_ = 0;
  budget_ = facts.compressedSize;
  refillCap_ = kChunk;
  outCount_ = 0;
  delivered_ = 0;
  codeBuffer_ = 0;
  codeBits_ = 0;
  inputEnded_ = false;
}

bool ExtractStage::DecodeMember() {
  // However the decoder leaves, room it was lent and did not deliver goes
  // back, so the destination holds exactly the blocks delivered.
  struct LendingEnd {
    ExtractIo& io;
    ~LendingEnd() { io.EndLending(); }
  } lendingEnd{io_};
  switch (facts_->method) {
    case kMethodStored:
      Unstore();
      return true;
    case kMethodShrunk:
      Unshrink();
      return true;
    // Methods 2 to 4 and kMethodReduced4 share the reduce decoder.
    case 2:
    case 3:
    case 4:
    case kMethodReduced4:
      Unreduce();
      return true;
    case kMethodImploded:
      Explode();
      return true;
    case kMethodDeflated:
      Inflate();
      return true;
    default:
      io_.MessageBox("Unknown Compression Method", "Zip Error");
      return false;
  }
}

void ExtractStage::PollCancel() {
  if (io_.CancelRequested()) throw UserCanceled();
}

void ExtractStage::ReadChunk(uint8_t* buf, uint32_t n) {
  // The remaining count drops before reading; an archive that ends early raises FatalUnzipError
  // instead of returning a short block.
  facts_->compressedSize -= n;
  size_t got = 0;
  while (got < n) {
    const size_t r = io_.ReadCompressed(buf + got, n - got);
    if (r == 0) throw FatalUnzipError();
    got += r;
  }
}

bool ExtractStage::RefillInput() {
  PollCancel();
  // A cap from CapNextRefill applies to this refill only. Example: cap 5 with 40000 bytes left
  // reads 5, and the next refill reads up to 32768 again.
  const uint32_t n = std::min({kChunk, facts_->compressedSize, refillCap_});
  refillCap_ = kChunk;
  ReadChunk(buffers_.input(), n);
  // Non-stored members are deciphered here as bytes enter the input buffer; the stored path
  // deciphers with storedMember true in FlushOutputWindow and Unstore.
  if (n != 0 && (facts_->flags & kFlagEnciphered)) io_.Decipher(buffers_.input(), n, false);
  inCursor_ = buffers_.input();
  inCount_ = n;
  return n != 0;
}

ExtractStage::InputSpan ExtractStage::BorrowInput() {
  // Nothing is lent once the budget is spent, even if the buffer still holds bytes.
  if (budget_ <= 0) return {nullptr, 0};
  if (inCount_ == 0 && !RefillInput()) return {nullptr, 0};
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(inCount_, budget_));
  const InputSpan span{inCursor_, n};
  inCursor_ += n;
  inCount_ -= n;
  budget_ -= n;
  return span;
}

uint32_t ExtractStage::ReadInputBytes(uint8_t* dst, uint32_t n, uint32_t directMinimum) {
  uint32_t done = 0;
  while (done < n && budget_ > 0) {
    if (inCount_ == 0) {
      // Example: n 10000 with an empty buffer and 50000 bytes left gives a 10000-byte piece read
      // straight into dst; a 3000-byte tail would go through the input buffer instead.
      const uint32_t chunk = static_cast<uint32_t>(
          std::min<int64_t>({kChunk, facts_->compressedSize, budget_, static_cast<int64_t>(n - done)}));
      if (chunk >= directMinimum) {
        // Large stored runs are read straight into the caller's room,
        // sparing the copy through the input buffer.
        PollCancel();
        ReadChunk(dst + done, chunk);
        if (facts_->flags & kFlagEnciphered) io_.Decipher(dst + done, chunk, false);
        budget_ -= chunk;
        done += chunk;
        continue;
      }
      if (!RefillInput()) break;
    }
    const uint32_t piece =
        static_cast<uint32_t>(std::min<int64_t>({static_cast<int64_t>(n - done), inCount_, budget_}));
    std::memcpy(dst + done, inCursor_, piece);
    inCursor_ += piece;
    inCount_ -= piece;
    budget_ -= piece;
    done += piece;
  }
  return done;
}

void ExtractStage::FlushOutputWindow() {
  const uint32_t count = outCount_;
  if (count == 0) return;
  // Cleared before delivery, so a write that throws does not leave the block pending for a second
  // flush.
  outCount_ = 0;
  uint8_t* out = buffers_.output();
  if (facts_->method == kMethodStored && (facts_->flags & kFlagEnciphered)) io_.Decipher(out, count, true);
  Deliver(out, count);
}

void ExtractStage::CheckBlockSize(uint32_t count) {
  // Example: uncompressedSize 1000, destination at 900 and a block of 200 raise
  // BiggerThanUncompressed before any byte is written.
  if (io_.DestinationPosition() + count > facts_->uncompressedSize) throw BiggerThanUncompressed();
}

void ExtractStage::CountDelivered(uint32_t count) {
  delivered_ += count;
  io_.Delivered(count, delivered_);
}

void ExtractStage::Deliver(const uint8_t* data, uint32_t count) {
  CheckBlockSize(count);
  if (io_.WritePlain(data, count) < count) throw CantWriteUCF();
  CountDelivered(count);
}

uint8_t* ExtractStage::LendRoom(uint32_t size) {
  if (facts_->uncompressedSize > kMaxLentMember) return nullptr;
  return io_.LendPlain(size);
}

void ExtractStage::DeliverLent(uint32_t count) {
  CheckBlockSize(count);
  io_.CommitLent(count);
  CountDelivered(count);
}

void ExtractStage::CopyWindowToOutput(uint32_t n) {
  const uint8_t* src = buffers_.window();
  if (outCount_ == 0 && n == kChunk) {
    // A full window goes out as it is, sparing the copy.
    Deliver(src, n);
    return;
  }
  while (n != 0) {
    // Example: with 30000 bytes pending and n 5000, 2768 bytes fill and flush the buffer, then
    // 2232 start the next one.
    const uint32_t piece = std::min(n, kChunk - outCount_);
    std::memcpy(buffers_.output() + outCount_, src, piece);
    outCount_ += piece;
    src += piece;
    n -= piece;
    if (outCount_ == kChunk) FlushOutputWindow();
  }
}

int ExtractStage::BuildTables(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                              const uint16_t* extras, HuffmanTables& table, unsigned& lookupWidth) {
  int result;
  try {
    result = BuildHuffmanTables(lengths, n, s, bases, extras, table, lookupWidth);
  } catch (const std::bad_alloc&) {
    FreeHuffmanTables(table);
    result = kBuildOutOfMemory;
  }
  if (result == kBuildOutOfMemory) io_.MessageBox("*** inflate out of memory ***", "Error");
  return result;
}

uint32_t ExtractStage::ReadBits(unsigned n) {
  // Refilling only when short, and only up to 25 bits, keeps the buffer within 32 bits: from 24
  // bits one more byte makes 32.
  if (codeBits_ < n) {
    bool got = false;
    uint8_t b;
    while (codeBits_ < kCodeReaderFill && ReadInputByte(b)) {
      codeBuffer_ |= static_cast<uint32_t>(b) << codeBits_;
      codeBits_ += 8;
      got = true;
    }
    // inputEnded_ reports a refill that got no byte at all; the missing bits then read as zeros.
    inputEnded_ = !got;
  }
  const uint32_t value = codeBuffer_ & ((1u << n) - 1);
  // Dropping no more than is buffered keeps codeBits_ from wrapping at the end of input.
  const unsigned drop = std::min(n, codeBits_);
  codeBuffer_ >>= drop;
  codeBits_ -= drop;
  return value;
}

void ExtractStage::Unstore() {
  // ReadChunk lowers compressedSize, which is what ends this loop.
  while (facts_->compressedSize > 0) {
    PollCancel();
    const uint32_t n = std::min(kChunk, facts_->compressedSize);
    if (uint8_t* room = LendRoom(n)) {
      // Read straight into the destination: one copy instead of two.
      ReadChunk(room, n);
      if (facts_->flags & kFlagEnciphered) io_.Decipher(room, n, true);
      DeliverLent(n);
      continue;
    }
    // Without lent room the chunk goes through the output buffer, where FlushOutputWindow
    // deciphers it as stored data.
    ReadChunk(buffers_.output(), n);
    outCount_ = n;
    FlushOutputWindow();
  }
}

}  // namespace datamend::codec
