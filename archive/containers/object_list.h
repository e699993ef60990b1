// A list of object references that owns (frees) its items unless told not
// to, growing in steps of 4, 8 and then 16 places, with a streamed form
// through a registry of classes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/object.h"
#include "stream/stream.h"

namespace datamend {

class TObjectList {
 public:
  // The most places a list can hold.
  static constexpr int32_t kMaxCapacity = 536870910;

  TObjectList() = default;
  virtual ~TObjectList();
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  // The index of the new item (the count before); -1 when a sorted list
  // left it out (it then stays the caller's).
  virtual int32_t Add(TObject* item);
  // Index may equal the count (appends); EListError outside 0..count.
  virtual void Insert(int32_t index, TObject* item);
  // Replaces the reference; the old item is not freed.
  virtual void Put(int32_t index, TObject* item);
  TObject* ItemAt(int32_t index) const;
  virtual TObject* First() const { return ItemAt(0); }
  virtual TObject* Last() const { return ItemAt(count_ - 1); }
  // The first position holding that very reference, -1 when absent.
  virtual int32_t IndexOf(const TObject* item) const;
  // The item after (forward) or before item; none beyond either end; with
  // no item the first or last one. EListError when item is not listed.
  virtual TObject* Neighbour(const TObject* item, bool forward) const;

  virtual void FreeItem(TObject* item);
  // Frees every item (when owning) and empties the list.
  void FreeAll();
  // Empties the list without freeing any item.
  virtual void Clear();

  void SetCapacity(int32_t n);
  // Items beyond n are dropped without being freed; new places hold none.
  void SetCount(int32_t n);
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool OwnsItems() const { return ownsItems_; }
  void SetOwnsItems(bool owns) { ownsItems_ = owns; }

  virtual void SaveToStream(TStream& stream) const;
  virtual void LoadFromStream(TStream& stream);

 protected:
  [[noreturn]] virtual void Error(int32_t value) const;
  virtual void Grow();
  // Insert without the checks a sorted list adds.
  void insertAt(int32_t index, TObject* item);

 private:
  std::vector<TObject*> items_;  // capacity_ places, count_ in use
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  bool ownsItems_ = true;
};

// Class registry for the streamed form of lists: a class is known by its
// name (at most 63 characters, compared without regard to case).
struct tRegisterRec {
  std::function<TObject*()> create;
  std::function<void(TObject& object, TStream& stream)> loader;
  std::function<void(const TObject& object, TStream& stream)> saver;
};

// The longest class name the streamed form carries.
constexpr size_t kMaxClassNameLength = 63;

void RegisterStreamableClass(const std::string& name, tRegisterRec rec);
void UnregisterStreamableClass(const std::string& name);
const tRegisterRec* FindRegisteredClass(const std::string& name);
// Reads a length byte and the name (a length above 63 is a malformed stream
// and raises EClassNotFound), then the object through its loader.
TObject* LoadObjectFromStream(TStream& stream);
void SaveObjectToStream(const TObject* object, TStream& stream);

}  // namespace datamend
