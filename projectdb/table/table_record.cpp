#include "table/table_record.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace projectdb {
namespace {

// The values start right behind the record, at their own alignment.
constexpr size_t kValuesOffset =
    (sizeof(TTableRecord) + alignof(TStoredValue) - 1) / alignof(TStoredValue) * alignof(TStoredValue);
static_assert(alignof(TTableRecord) <= alignof(std::max_align_t) &&
                  alignof(TStoredValue) <= alignof(std::max_align_t),
              "the block from operator new suits both");

}  // namespace

TRecordValues& TRecordValues::operator=(const TRecordValues& other) {
  std::copy_n(other.data_, std::min(size_, other.size_), data_);
  return *this;
}

TRecordValues& TRecordValues::operator=(TRecordValues&& other) noexcept {
  std::move(other.data_, other.data_ + std::min(size_, other.size_), data_);
  return *this;
}

void TRecordValues::OutOfRange(size_t index) {
  throw std::out_of_range("record value " + std::to_string(index));
}

std::unique_ptr<TTableRecord> TTableRecord::Create(size_t fieldCount) {
  void* block = ::operator new(kValuesOffset + fieldCount * sizeof(TStoredValue));
  auto* values = reinterpret_cast<TStoredValue*>(static_cast<char*>(block) + kValuesOffset);
  // Null values cannot fail to construct.
  std::uninitialized_value_construct_n(values, fieldCount);
  return std::unique_ptr<TTableRecord>(::new (block) TTableRecord(values, fieldCount));
}

TTableRecord::~TTableRecord() {
  std::destroy_n(values.data_, values.size_);
  // The older versions go one by one: freeing each through the next would
  // take a stack frame per version, and a file decides how many there are.
  std::unique_ptr<TTableRecord> next = std::move(older);
  while (next) next = std::move(next->older);
}

void TTableRecord::operator delete(void* block) {
  ::operator delete(block);
}

}  // namespace projectdb
