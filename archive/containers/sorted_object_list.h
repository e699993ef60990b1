// A list kept in the order of a key, found by binary search, with a policy
// for items whose key is already present.
#pragma once

#include <cstdint>

#include "containers/object_list.h"

namespace datamend {

enum class TDuplicates : uint8_t {
  Ignore = 0,  // an item whose key is present is not inserted
  Accept = 1,  // inserted in front of the equal items
  Error = 2,   // EListError "Duplicate Object index"
};

class TSortedObjectList : public TObjectList {
 public:
  explicit TSortedObjectList(TDuplicates duplicates) : duplicates_(duplicates) {}

  // The key an item sorts by; the item itself unless a subclass says more.
  virtual const TObject* KeyOf(const TObject* item) const { return item; }
  // Negative when key1 sorts before key2, 0 when equal, positive after.
  virtual int32_t Compare(const TObject* key1, const TObject* key2) const = 0;
  // Binary search. With Accept, index is the first of the equal items;
  // otherwise the first match met. Not found: the place the key belongs.
  virtual bool Search(const TObject* key, int32_t& index) const;

  // index is ignored: the item goes to its sorted place.
  void Insert(int32_t index, TObject* item) override;
  // The index the item went to, -1 when the Ignore policy left it out.
  int32_t Add(TObject* item) override;
  // The index found by key, -1 when absent.
  int32_t IndexOf(const TObject* item) const override;
  // EListError: a sorted list decides positions itself.
  void Put(int32_t index, TObject* item) override;

  TDuplicates Duplicates() const { return duplicates_; }

  void SaveToStream(TStream& stream) const override;
  void LoadFromStream(TStream& stream) override;

 private:
  TDuplicates duplicates_;
};

}  // namespace datamend
