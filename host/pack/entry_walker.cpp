#include "pack/entry_walker.h"

#include <algorithm>

#include "pack/pack_format.h"

namespace pack {
namespace {
// Bytes read at a time while walking: a few entry heads of the longest kind.
constexpr std::size_t kWalkWindow = 4096;
// The most an entry's head takes: the size word, the name length, the name.
constexpr std::size_t kLongestHead = kEntryFixedSize + kMaxNameBytes;
}  // namespace

bool EntryWalker::Next(TFileInfo& info) {
  if (next_ == 0) next_ = kHeaderSize;
  const std::uint64_t size = source_.Size();
  if (next_ >= size) return false;
  const std::uint64_t left = size - next_;
  const std::uint64_t head = std::min<std::uint64_t>(kLongestHead, left);
  if (next_ < windowStart_ || next_ + head > windowStart_ + window_.size()) {
    window_ =
        source_.Read(next_, static_cast<std::size_t>(std::min<std::uint64_t>(kWalkWindow, left)), block_);
    windowStart_ = next_;
  }
  offset_ = next_;
  next_ += info.ReadFileInfo(window_.subspan(static_cast<std::size_t>(next_ - windowStart_)), next_, size);
  return true;
}

void ReadEntryAt(PackSource& source, std::uint64_t offset, TFileInfo& info,
                 std::vector<std::uint8_t>& block) {
  const std::uint64_t size = source.Size();
  const std::uint64_t head = offset < size ? std::min<std::uint64_t>(kLongestHead, size - offset) : 0;
  info.ReadFileInfo(source.Read(offset, static_cast<std::size_t>(head), block), offset, size);
}

}  // namespace pack
