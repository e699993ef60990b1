#pragma once
// `TTableRecord`: one version of one record of an in-memory table, with its
// update status and the link to the version before it. The values live in
// the record's own block, right behind it: a table of many rows costs one
// allocation per row, and a row is read from one place in memory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "table/stored_value.h"

namespace projectdb {

// Stored in table streams as these numbers.
enum class TUpdateStatus : int32_t { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };

// The values of one record version, one per field of the table, in field
// order. Assigning copies or moves the values one by one; the count of a
// record never changes.
class TRecordValues {
 public:
  TRecordValues(const TRecordValues&) = delete;
  TRecordValues& operator=(const TRecordValues& other);
  TRecordValues& operator=(TRecordValues&& other) noexcept;

  size_t size() const { return size_; }
  TStoredValue& operator[](size_t index) { return data_[index]; }
  const TStoredValue& operator[](size_t index) const { return data_[index]; }
  // std::out_of_range beyond the last value.
  TStoredValue& at(size_t index) {
    if (index >= size_) OutOfRange(index);
    return data_[index];
  }
  TStoredValue* begin() { return data_; }
  TStoredValue* end() { return data_ + size_; }

 private:
  friend struct TTableRecord;
  TRecordValues(TStoredValue* data, size_t size) : data_(data), size_(size) {}
  [[noreturn]] static void OutOfRange(size_t index);

  TStoredValue* data_;
  size_t size_;
};

struct TTableRecord {
  // A record of `fieldCount` null values, status unchanged.
  static std::unique_ptr<TTableRecord> Create(size_t fieldCount);
  ~TTableRecord();
  TTableRecord(const TTableRecord&) = delete;
  TTableRecord& operator=(const TTableRecord&) = delete;
  // The block that Create made, values included.
  static void operator delete(void* block);

  TRecordValues values;
  TUpdateStatus status = TUpdateStatus::usUnmodified;
  std::unique_ptr<TTableRecord> older;
  int32_t recordNo = -1;
  int32_t uniqueRecordID = -1;

 private:
  TTableRecord(TStoredValue* values, size_t fieldCount) : values(values, fieldCount) {}
};

}  // namespace projectdb
