/*
 * Keeps one field value in sixteen bytes: a tag in kind_, the payload copied byte-wise into bytes_
 * through Load and Store, and text either inline (up to 14 bytes, their count in inlineSize_) or
 * in a malloc'd block whose pointer and 32-bit length sit at the front of bytes_ under the tag
 * kLongText. GetKind reports both text forms as Text, so the getters and ToFieldValue see one
 * kind. Every setter first releases any long-text block. The copy and move members decide which
 * value owns that block.
 */
#include "table/stored_value.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <variant>

namespace projectdb {

// Members start as a null value with zeroed bytes, so the assignment's ReleaseText frees nothing
// before the copy is taken.
TStoredValue::TStoredValue(const TStoredValue& other) {
  *this = other;
}

TStoredValue& TStoredValue::operator=(const TStoredValue& other) {
  if (this == &other) return *this;
  // A long text gets its own block through SetText; copying the bytes would leave two values
  // freeing one pointer.
  if (other.kind_ == kLongText) {
    SetText(other.Text());
    return *this;
  }
  ReleaseText();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  inlineSize_ = other.inlineSize_;
  kind_ = other.kind_;
  return *this;
}

TStoredValue::TStoredValue(TStoredValue&& other) noexcept {
  *this = std::move(other);
}

// Takes the bytes as they are, the long-text pointer included, after freeing this value's own
// block.
TStoredValue& TStoredValue::operator=(TStoredValue&& other) noexcept {
  if (this == &other) return *this;
  ReleaseText();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  inlineSize_ = other.inlineSize_;
  kind_ = other.kind_;
  // The text block, if any, has changed hands.
  other.kind_ = static_cast<uint8_t>(Kind::Null);
  return *this;
}

void TStoredValue::WrongKind() {
  throw std::bad_variant_access();
}

bool TStoredValue::Boolean() const {
  if (GetKind() != Kind::Boolean) WrongKind();
  return Load<bool>();
}

int64_t TStoredValue::Integer() const {
  if (GetKind() != Kind::Integer) WrongKind();
  return Load<int64_t>();
}

double TStoredValue::Float() const {
  if (GetKind() != Kind::Float) WrongKind();
  return Load<double>();
}

Currency TStoredValue::CurrencyValue() const {
  if (GetKind() != Kind::Currency) WrongKind();
  return Currency{Load<int64_t>()};
}

std::string_view TStoredValue::Text() const {
  // Checked before GetKind, which reports a long text as Text too; the view points into the
  // malloc'd block.
  if (kind_ == kLongText) return {LongTextData(), LongTextSize()};
  if (GetKind() != Kind::Text) WrongKind();
  // An inline text is the first inlineSize_ bytes of bytes_, so the view ends with the next
  // setter, move or destruction.
  return {reinterpret_cast<const char*>(bytes_), inlineSize_};
}

// The length sits right after the pointer: with 8-byte pointers, in bytes 8 to 11.
uint32_t TStoredValue::LongTextSize() const {
  uint32_t size = 0;
  std::memcpy(&size, bytes_ + sizeof(const char*), sizeof size);
  return size;
}

void TStoredValue::FreeLongText() {
  std::free(const_cast<char*>(LongTextData()));
  // Setting Null here keeps a later ReleaseText, as in the destructor, from freeing the same block
  // twice.
  kind_ = static_cast<uint8_t>(Kind::Null);
}

void TStoredValue::SetBoolean(bool value) {
  // Become frees any long text before the new payload overwrites the pointer that locates it.
  Become(Kind::Boolean);
  Store(value);
}

void TStoredValue::SetInteger(int64_t value) {
  Become(Kind::Integer);
  Store(value);
}

void TStoredValue::SetFloat(double value) {
  Become(Kind::Float);
  Store(value);
}

void TStoredValue::SetCurrency(Currency value) {
  Become(Kind::Currency);
  Store(value.units);
}

void TStoredValue::SetText(std::string_view text) {
  // The text may be part of this value's own: it is copied before the old
  // text goes, and a block that cannot be had leaves the value as it was.
  if (text.size() <= kInlineTextBytes) {
    // A 14-byte text stays inline and a 15-byte one goes to a block.
    unsigned char copy[kInlineTextBytes];
    std::memcpy(copy, text.data(), text.size());
    Become(Kind::Text);
    std::memcpy(bytes_, copy, text.size());
    inlineSize_ = static_cast<uint8_t>(text.size());
    return;
  }
  // The length is kept in 32 bits, as streams and fields count text.
  if (text.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("text too long for a field");
  // The size is at least 15 here, so malloc is never asked for zero bytes.
  auto* block = static_cast<char*>(std::malloc(text.size()));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, text.data(), text.size());
  ReleaseText();
  // The pointer goes in the first bytes and the length right after it; only then does kLongText
  // mark the block as owned.
  Store(static_cast<const char*>(block));
  const auto size = static_cast<uint32_t>(text.size());
  std::memcpy(bytes_ + sizeof(const char*), &size, sizeof size);
  kind_ = kLongText;
}

void TStoredValue::Assign(const FieldValue& value) {
  struct Visitor {
    TStoredValue& to;
    void operator()(std::monostate) const { to.SetNull(); }
    void operator()(bool v) const { to.SetBoolean(v); }
    void operator()(int64_t v) const { to.SetInteger(v); }
    void operator()(double v) const { to.SetFloat(v); }
    void operator()(Currency v) const { to.SetCurrency(v); }
    // A std::string binds to SetText's string_view parameter without another copy of its text.
    void operator()(const std::string& v) const { to.SetText(v); }
  };
  std::visit(Visitor{*this}, value);
}

FieldValue TStoredValue::ToFieldValue() const {
  // GetKind folds kLongText into Text, so both text forms come out as one std::string.
  switch (GetKind()) {
    case Kind::Null:
      return FieldValue{};
    case Kind::Boolean:
      return Boolean();
    case Kind::Integer:
      return Integer();
    case Kind::Float:
      return Float();
    case Kind::Currency:
      return CurrencyValue();
    case Kind::Text:
      return std::string(Text());
  }
  return FieldValue{};
}

}  // namespace projectdb
