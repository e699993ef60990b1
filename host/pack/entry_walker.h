#pragma once
// Reads the entries of a pack one after another, in pack order, through a
// window of a few KiB of its own: a pack of many small entries takes few
// reads, one of large entries reads little more than their heads, and
// nothing of the walk is kept once it has moved on.

#include <cstdint>
#include <span>
#include <vector>

#include "pack/file_info.h"
#include "pack/pack_source.h"

namespace pack {

class EntryWalker {
 public:
  // Starts at the first entry, after the pack's header.
  explicit EntryWalker(PackSource& source) : source_(source) {}

  // Reads the next entry into info (ReadFileInfo) and answers true; false
  // at the pack's end. Throws PackOsError(13) when the entry does not fit
  // the pack or has no name, and the source's read errors.
  bool Next(TFileInfo& info);

  // Where the entry that Next read last begins.
  std::uint64_t Offset() const noexcept { return offset_; }

 private:
  PackSource& source_;
  std::vector<std::uint8_t> block_;
  std::span<const std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t next_ = 0;  // 0: the walk has not begun
};

// The head of the one entry at offset (its size word, name length and
// name) read into info through block.
void ReadEntryAt(PackSource& source, std::uint64_t offset, TFileInfo& info, std::vector<std::uint8_t>& block);

}  // namespace pack
