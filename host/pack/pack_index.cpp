#include "pack/pack_index.h"

#include <algorithm>
#include <array>

#include "pack/entry_name.h"
#include "pack/entry_walker.h"
#include "pack/pack_error.h"

namespace pack {
namespace {

constexpr unsigned kOffsetBits = 32;  // a pack is smaller than 4 GiB
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
// The hash is sorted in two passes of this many bits.
constexpr unsigned kDigitBits = 16;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;

std::uint32_t HashPart(std::uint64_t word) {
  return static_cast<std::uint32_t>(word >> kOffsetBits);
}

// Orders the words by their hash part and keeps the order of equal ones: a
// radix sort, so the time grows with the count alone, whatever the hashes.
void SortByHash(std::vector<std::uint64_t>& words) {
  std::vector<std::uint64_t> sorted(words.size());
  std::vector<std::size_t> starts(kDigits + 1);
  for (unsigned shift = kOffsetBits; shift < 64; shift += kDigitBits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const std::uint64_t w : words) ++starts[((w >> shift) & (kDigits - 1)) + 1];
    for (std::size_t d = 1; d <= kDigits; ++d) starts[d] += starts[d - 1];
    for (const std::uint64_t w : words) sorted[starts[(w >> shift) & (kDigits - 1)]++] = w;
    words.swap(sorted);
  }
}

}  // namespace

void PackIndex::Build(PackSource& source) {
  Clear();
  key_ = RandomHashKey();
  try {
    // A first walk checks every entry and counts them, so the index is
    // made at its exact size, never grown.
    TFileInfo info;
    std::size_t count = 0;
    for (EntryWalker walk(source); walk.Next(info);) ++count;
    byHash_.reserve(count);
    for (EntryWalker walk(source); walk.Next(info);) {
      if (byHash_.size() == count) RaiseReaderError(ERROR_INVALID_DATA);  // the pack changed
      byHash_.push_back(static_cast<std::uint64_t>(HashOf(info.FFileName)) << kOffsetBits | walk.Offset());
    }
    SortByHash(byHash_);
  } catch (...) {
    Clear();
    throw;
  }
}

void PackIndex::Clear() noexcept {
  byHash_ = {};
  block_ = {};
  headOffset_.reset();
}

std::uint32_t PackIndex::HashOf(std::string_view name) {
  // Equal names (A..Z folded) hash alike.
  folded_ = EntryNameKey(name);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded_.data());
  return static_cast<std::uint32_t>(KeyedHash(key_, std::span(bytes, folded_.size())));
}

std::optional<std::uint64_t> PackIndex::Find(PackSource& source, std::string_view name) {
  return Search(source, name, std::nullopt);
}

std::uint64_t PackIndex::FirstOfName(PackSource& source, std::string_view name, std::uint64_t offset) {
  return Search(source, name, offset).value_or(offset);
}

std::optional<std::uint64_t> PackIndex::Search(PackSource& source, std::string_view name,
                                               std::optional<std::uint64_t> self) {
  const std::uint32_t hash = HashOf(name);
  auto it = std::lower_bound(byHash_.begin(), byHash_.end(), static_cast<std::uint64_t>(hash) << kOffsetBits);
  // The entries of this hash, in pack order: the first whose name matches
  // is the first of the name. Another name shares the hash only by chance.
  for (; it != byHash_.end() && HashPart(*it) == hash; ++it) {
    const std::uint64_t offset = *it & kOffsetMask;
    if (self && offset == *self) return offset;  // no earlier entry has the name
    if (SameEntryName(EntryAt(source, offset).FFileName, name)) return offset;
  }
  return std::nullopt;
}

const TFileInfo& PackIndex::EntryAt(PackSource& source, std::uint64_t offset) {
  if (headOffset_ != offset) {
    headOffset_.reset();
    ReadEntryAt(source, offset, head_, block_);
    headOffset_ = offset;
  }
  return head_;
}

}  // namespace pack
