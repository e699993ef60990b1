#pragma once
// The index of an open pack: one 64-bit word per entry, the keyed hash of
// the entry's name (A..Z folded) above the offset where the entry begins,
// ordered by hash and, for equal hashes, by offset (pack order). No name
// is kept: a lookup reads the heads of the few entries whose hash matches
// from the pack itself. So the index costs 8 bytes an entry (16 while it
// is sorted), against at least 6 pack bytes an entry, whatever the names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/file_info.h"
#include "pack/keyed_hash.h"
#include "pack/pack_source.h"

namespace pack {

class PackIndex {
 public:
  // Indexes every entry of source, which must stay unchanged while the
  // index is used. Throws PackOsError(13) for an entry that does not fit
  // the pack or has no name, and the source's read errors; the index is
  // then empty.
  void Build(PackSource& source);
  void Clear() noexcept;
  std::size_t Count() const noexcept { return byHash_.size(); }

  // Where the first entry in pack order whose name equals name (A..Z
  // folded) begins, or nothing.
  std::optional<std::uint64_t> Find(PackSource& source, std::string_view name);
  // The same for the name of the entry at offset, which is in the pack:
  // that entry's own offset unless an earlier entry has the name too.
  std::uint64_t FirstOfName(PackSource& source, std::string_view name, std::uint64_t offset);

  // The head of the entry at offset, through the index's own block; the
  // reference is valid until the next call on the index.
  const TFileInfo& EntryAt(PackSource& source, std::uint64_t offset);

 private:
  std::uint32_t HashOf(std::string_view name);
  std::optional<std::uint64_t> Search(PackSource& source, std::string_view name,
                                      std::optional<std::uint64_t> self);

  std::vector<std::uint64_t> byHash_;
  HashKey key_{};
  std::string folded_;  // scratch for HashOf
  std::vector<std::uint8_t> block_;
  // The head that a lookup read last: entries of one name are often looked
  // up one after another.
  TFileInfo head_;
  std::optional<std::uint64_t> headOffset_;
};

}  // namespace pack
