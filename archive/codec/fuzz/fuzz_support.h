// In-memory archive side shared by the codec's fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/extract_io.h"
#include "codec/extract_stage.h"

namespace datamend::codec::fuzz {

class BufferExtractIo : public ExtractIo {
 public:
  BufferExtractIo(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t ReadCompressed(uint8_t* buf, size_t n) override {
    const size_t take = std::min(n, size_ - pos_);
    std::copy_n(data_ + pos_, take, buf);
    pos_ += take;
    return take;
  }
  void Decipher(uint8_t*, size_t, bool) override {}
  uint64_t DestinationPosition() const override { return out.size(); }
  size_t WritePlain(const uint8_t* buf, size_t n) override {
    out.insert(out.end(), buf, buf + n);
    return n;
  }
  std::vector<uint8_t> out;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace datamend::codec::fuzz
