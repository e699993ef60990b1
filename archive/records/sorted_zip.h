// The sorted list of archive entries: the directory in physical order
// (ByNone, owning its entries) or a view in one of the other orders.
#pragma once

#include <cstdint>

#include "containers/sorted_object_list.h"
#include "records/zip_header_info.h"

namespace datamend {

enum class TZipSortMode : uint8_t {
  ByName,
  ByFileName,
  ByDirectoryName,
  ByDate,              // newest first; never equal
  ByCompressedSize,    // largest first; never equal
  ByUnCompressedSize,  // largest first; never equal
  ByRate,              // least compressed first
  ByNone,              // physical order: part, then local-header offset
};

// Byte comparison after folding "a".."z" to "A".."Z" only; a name that
// begins the other sorts first.
int32_t CompareText(std::string_view a, std::string_view b);

class TSortedZip : public TSortedObjectList {
 public:
  // Sort mode ByNone; the creator sets the mode and ownership it needs.
  explicit TSortedZip(TDuplicates duplicates) : TSortedObjectList(duplicates) {}

  // Entries go in one at a time through Add: the modes that never compare
  // equal are only well-defined for this insertion, never for a sort.
  int32_t Compare(const TObject* key1, const TObject* key2) const override;

  TZipSortMode SortMode() const { return sortMode_; }
  void SetSortMode(TZipSortMode mode) { sortMode_ = mode; }

  TZipHeaderInfo* Entry(int32_t index) const { return static_cast<TZipHeaderInfo*>(ItemAt(index)); }

 private:
  TZipSortMode sortMode_ = TZipSortMode::ByNone;
};

}  // namespace datamend
