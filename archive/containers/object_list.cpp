/*
 * A vector of raw TObject pointers with a separate count and capacity, grown in steps by Grow and
 * checked by Error, which throws EListError. Items are deleted through FreeItem only when the list
 * owns them. The streamed form is an owns byte, a little-endian 32-bit count, then each item as a
 * length-prefixed class name followed by its registered saver's bytes. Loading reverses this
 * through a registry keyed by upper-cased, truncated names, and it goes through the virtual Add,
 * so a subclass decides where loaded items land.
 */
#include "containers/object_list.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "support/ascii_text.h"
#include "support/exceptions.h"

namespace datamend {
namespace {

// Growth steps: small lists grow by 4, then 8, then 16 places at a time.
constexpr int32_t kSmallCapacity = 4;
constexpr int32_t kMediumCapacity = 8;
constexpr int32_t kLargeDelta = 16;

// A function-local static is built on first use, so registrations made from other static
// initializers find it ready.
std::map<std::string, tRegisterRec>& registry() {
  static std::map<std::string, tRegisterRec> classes;
  return classes;
}

// Names are cut to 63 characters and upper-cased, so "Foo" and "FOO" share a record, as do names
// that differ only past the 63rd character.
std::string registryKey(const std::string& name) {
  return UpperAscii(name.substr(0, std::min(name.size(), kMaxClassNameLength)));
}

}  // namespace

TObjectList::~TObjectList() {
  FreeAll();
}

void TObjectList::Error(int32_t value) const {
  throw EListError("List index out of bounds (" + std::to_string(value) + ")");
}

// Capacity steps from an empty list: 0 → 4, 4 → 8, 8 → 16, 16 → 32, then 16 more each time.
void TObjectList::Grow() {
  const int32_t delta = capacity_ <= kSmallCapacity    ? kSmallCapacity
                        : capacity_ <= kMediumCapacity ? kMediumCapacity
                                                       : kLargeDelta;
  SetCapacity(capacity_ + delta);
}

void TObjectList::SetCapacity(int32_t n) {
  if (n == capacity_) return;
  // Asking for the current capacity returns before the check. Going below the count is refused, so
  // live items are never cut off.
  if (n < count_ || n > kMaxCapacity) Error(n);
  items_.resize(static_cast<size_t>(n), nullptr);
  items_.shrink_to_fit();
  capacity_ = n;
}

void TObjectList::SetCount(int32_t n) {
  if (n < 0 || n > kMaxCapacity) Error(n);
  if (n > capacity_) SetCapacity(n);
  // Growing the count nulls the new places. Shrinking only lowers count_, and the items beyond it
  // are neither freed nor cleared.
  for (int32_t i = count_; i < n; ++i) items_[static_cast<size_t>(i)] = nullptr;
  count_ = n;
}

int32_t TObjectList::Add(TObject* item) {
  if (count_ == capacity_) Grow();
  items_[static_cast<size_t>(count_)] = item;
  return count_++;
}

void TObjectList::insertAt(int32_t index, TObject* item) {
  if (index < 0 || index > count_) Error(index);
  if (count_ == capacity_) Grow();
  // copy_backward shifts [index, count) one place right from the end, so the overlapping ranges do
  // not overwrite each other. The Grow above guarantees the spare place.
  std::copy_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + 1);
  items_[static_cast<size_t>(index)] = item;
  ++count_;
}

void TObjectList::Insert(int32_t index, TObject* item) {
  insertAt(index, item);
}

void TObjectList::Put(int32_t index, TObject* item) {
  if (index < 0 || index >= count_) Error(index);
  items_[static_cast<size_t>(index)] = item;
}

TObject* TObjectList::ItemAt(int32_t index) const {
  if (index < 0 || index >= count_) Error(index);
  return items_[static_cast<size_t>(index)];
}

int32_t TObjectList::IndexOf(const TObject* item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[static_cast<size_t>(i)] == item) return i;
  }
  return -1;
}

TObject* TObjectList::Neighbour(const TObject* item, bool forward) const {
  // With no item, First or Last through ItemAt throws EListError on an empty list.
  if (item == nullptr) return forward ? First() : Last();
  // Position by reference: a sorted list's IndexOf finds keys, not items.
  const int32_t index = TObjectList::IndexOf(item);
  if (index < 0) throw EListError("tObject " + item->ClassName() + " not in item list");
  const int32_t next = forward ? index + 1 : index - 1;
  if (next < 0 || next >= count_) return nullptr;
  return items_[static_cast<size_t>(next)];
}

void TObjectList::FreeItem(TObject* item) {
  if (ownsItems_) delete item;
}

void TObjectList::FreeAll() {
  // Clear must follow the frees: it sets the count to 0 before the capacity, since SetCapacity
  // refuses anything below the count.
  for (int32_t i = 0; i < count_; ++i) FreeItem(items_[static_cast<size_t>(i)]);
  Clear();
}

void TObjectList::Clear() {
  SetCount(0);
  SetCapacity(0);
}

void TObjectList::SaveToStream(TStream& stream) const {
  const uint8_t owns = ownsItems_ ? 1 : 0;
  stream.WriteBuffer(&owns, 1);
  const auto count = static_cast<uint32_t>(count_);
  // For example, 300 is written as 2C 01 00 00.
  const uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                 static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  stream.WriteBuffer(countBytes, 4);
  for (int32_t i = 0; i < count_; ++i) SaveObjectToStream(items_[static_cast<size_t>(i)], stream);
}

void TObjectList::LoadFromStream(TStream& stream) {
  uint8_t owns = 0;
  stream.ReadBuffer(&owns, 1);
  ownsItems_ = owns != 0;
  uint8_t countBytes[4] = {};
  stream.ReadBuffer(countBytes, 4);
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(countBytes[0]) | (uint32_t{countBytes[1]} << 8) |
                                      (uint32_t{countBytes[2]} << 16) | (uint32_t{countBytes[3]} << 24));
  // A count with its top bit set reads as negative and is refused. count_ is not reset, so loaded
  // items join those already listed, and the check keeps the total within kMaxCapacity without
  // overflow.
  if (n < 0 || n > kMaxCapacity - count_) Error(n);
  // Room is made as items arrive, so a count the stream cannot back up
  // costs nothing before the stream runs dry.
  for (int32_t i = 0; i < n; ++i) {
    // The unique_ptr frees the object when Add throws or returns -1.
    std::unique_ptr<TObject> object(LoadObjectFromStream(stream));
    // A sorted list may leave a duplicate out; it is freed here then.
    if (Add(object.get()) >= 0) object.release();
  }
}

void RegisterStreamableClass(const std::string& name, tRegisterRec rec) {
  // Registering an existing key replaces its record.
  registry().insert_or_assign(registryKey(name), std::move(rec));
}

void UnregisterStreamableClass(const std::string& name) {
  registry().erase(registryKey(name));
}

const tRegisterRec* FindRegisteredClass(const std::string& name) {
  const auto it = registry().find(registryKey(name));
  return it == registry().end() ? nullptr : &it->second;
}

TObject* LoadObjectFromStream(TStream& stream) {
  uint8_t length = 0;
  stream.ReadBuffer(&length, 1);
  // The length is checked before any name bytes are read.
  if (length > kMaxClassNameLength) {
    throw EClassNotFound("Class name of " + std::to_string(length) + " characters is too long");
  }
  std::string name(length, '\0');
  stream.ReadBuffer(name.data(), length);
  const tRegisterRec* rec = FindRegisteredClass(name);
  if (rec == nullptr) throw EClassNotFound("Class <" + name + "> not registered");
  // If the loader throws, the unique_ptr frees the new object.
  std::unique_ptr<TObject> object(rec->create());
  rec->loader(*object, stream);
  return object.release();
}

void SaveObjectToStream(const TObject* object, TStream& stream) {
  if (object == nullptr) throw EClassNotFound("Nil Source Class!");
  std::string name = object->ClassName();
  // Truncating to 63 keeps the length within its byte and matches the registry key.
  name.resize(std::min(name.size(), kMaxClassNameLength));
  const tRegisterRec* rec = FindRegisteredClass(name);
  if (rec == nullptr) throw EClassNotFound("Source Class <" + name + "> not registered");
  const auto length = static_cast<uint8_t>(name.size());
  stream.WriteBuffer(&length, 1);
  stream.WriteBuffer(name.data(), length);
  rec->saver(*object, stream);
}

}  // namespace datamend
