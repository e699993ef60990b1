/*
 * Keeps items ordered by Compare on KeyOf, with every insertion and lookup going through one
 * binary Search. Add applies the duplicates policy, Insert routes to Add, and Put is refused. The
 * streamed form adds one policy byte ahead of the base form, and it is loaded first because the
 * base load calls the virtual Add.
 */
#include "containers/sorted_object_list.h"

#include "support/exceptions.h"

namespace datamend {

bool TSortedObjectList::Search(const TObject* key, int32_t& index) const {
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    // The unsigned shift keeps lo + hi from overflowing.
    const int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(lo + hi) >> 1);
    const int32_t c = Compare(KeyOf(ItemAt(mid)), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Accept keeps narrowing leftward toward the first equal item. Other policies set lo =
        // mid, so the loop ends there. For keys [1,3,3,5] and key 3, mid 1 matches and both routes
        // give index 1.
        if (duplicates_ != TDuplicates::Accept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int32_t TSortedObjectList::Add(TObject* item) {
  int32_t place = 0;
  if (Search(KeyOf(item), place)) {
    if (duplicates_ == TDuplicates::Ignore) return -1;
    if (duplicates_ == TDuplicates::Error) throw EListError("Duplicate Object index");
  }
  insertAt(place, item);
  return place;
}

void TSortedObjectList::Insert(int32_t, TObject* item) {
  Add(item);
}

int32_t TSortedObjectList::IndexOf(const TObject* item) const {
  int32_t index = 0;
  return Search(KeyOf(item), index) ? index : -1;
}

void TSortedObjectList::Put(int32_t, TObject*) {
  throw EListError("Cannot <Put> an Object in a sorted list!");
}

void TSortedObjectList::SaveToStream(TStream& stream) const {
  const auto policy = static_cast<uint8_t>(duplicates_);
  stream.WriteBuffer(&policy, 1);
  TObjectList::SaveToStream(stream);
}

void TSortedObjectList::LoadFromStream(TStream& stream) {
  uint8_t policy = 0;
  stream.ReadBuffer(&policy, 1);
  // Bytes above 2 name no TDuplicates value.
  if (policy > static_cast<uint8_t>(TDuplicates::Error)) {
    throw EListError("Invalid duplicates policy (" + std::to_string(policy) + ")");
  }
  duplicates_ = static_cast<TDuplicates>(policy);
  TObjectList::LoadFromStream(stream);
}

}  // namespace datamend
