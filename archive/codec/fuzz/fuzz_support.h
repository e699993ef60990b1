// In-memory archive side shared by the codec's fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/extract_io.h"
#include "codec/extract_stage.h"

namespace datamend::codec::fuzz {

// Serves the member from a buffer. With `lend` the output vector lends its
// storage, which moves as the vector grows, as a memory stream's does.
class BufferExtractIo : public ExtractIo {
 public:
  BufferExtractIo(const uint8_t* data, size_t size, bool lend = false)
      : data_(data), size_(size), lend_(lend) {}
  size_t ReadCompressed(uint8_t* buf, size_t n) override {
    const size_t take = std::min(n, size_ - pos_);
    std::copy_n(data_ + pos_, take, buf);
    pos_ += take;
    return take;
  }
  void Decipher(uint8_t*, size_t, bool) override {}
  uint64_t DestinationPosition() const override { return delivered_; }
  size_t WritePlain(const uint8_t* buf, size_t n) override {
    out.insert(out.end(), buf, buf + n);
    delivered_ += n;
    return n;
  }
  uint8_t* LendPlain(size_t size) override {
    if (!lend_) return nullptr;
    out.resize(std::max(out.size(), delivered_ + size));
    return out.data() + delivered_;
  }
  void CommitLent(size_t n) override { delivered_ += n; }
  void EndLending() override { out.resize(delivered_); }
  std::vector<uint8_t> out;

 private:
  const uint8_t* data_;
  size_t size_;
  bool lend_;
  size_t pos_ = 0;
  size_t delivered_ = 0;
};

}  // namespace datamend::codec::fuzz
