#pragma once
// `TStoredValue`: one value of one record as the table keeps it, in 16
// bytes. A table of many rows is mostly its values, so their size decides
// how much memory a large table takes and how much of it a save or a load
// has to wait for: a field value as the table hands it out (FieldValue,
// 40 bytes) would take two and a half times as much. Text of up to 14 bytes
// lives inside the 16 bytes; longer text in a block of its own.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "table/field_value.h"

namespace projectdb {

class TStoredValue {
 public:
  // What the value holds, as FieldValue's alternatives.
  enum class Kind : uint8_t { Null, Boolean, Integer, Float, Currency, Text };

  TStoredValue() noexcept = default;
  TStoredValue(const TStoredValue& other);
  TStoredValue& operator=(const TStoredValue& other);
  TStoredValue(TStoredValue&& other) noexcept;
  TStoredValue& operator=(TStoredValue&& other) noexcept;
  ~TStoredValue() { ReleaseText(); }

  Kind GetKind() const { return kind_ == kLongText ? Kind::Text : static_cast<Kind>(kind_); }
  bool IsNull() const { return kind_ == static_cast<uint8_t>(Kind::Null); }

  // The value of a kind; std::bad_variant_access for a value of another
  // kind, as std::get on the FieldValue would raise.
  bool Boolean() const;
  int64_t Integer() const;
  double Float() const;
  Currency CurrencyValue() const;
  // Valid until the value changes.
  std::string_view Text() const;

  void SetNull() { Become(Kind::Null); }
  void SetBoolean(bool value);
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetCurrency(Currency value);
  void SetText(std::string_view text);

  void Assign(const FieldValue& value);
  FieldValue ToFieldValue() const;

 private:
  // Text longer than fits inside: a block of its own, its address and
  // length in the first twelve bytes.
  static constexpr uint8_t kLongText = 0x80;
  static constexpr size_t kInlineTextBytes = 14;

  template <class T>
  T Load() const {
    T value;
    std::memcpy(&value, bytes_, sizeof value);
    return value;
  }
  template <class T>
  void Store(T value) {
    std::memcpy(bytes_, &value, sizeof value);
  }
  const char* LongTextData() const { return Load<const char*>(); }
  uint32_t LongTextSize() const;
  void ReleaseText() {
    if (kind_ == kLongText) FreeLongText();
  }
  void FreeLongText();
  void Become(Kind kind) {
    ReleaseText();
    kind_ = static_cast<uint8_t>(kind);
  }
  [[noreturn]] static void WrongKind();

  alignas(8) unsigned char bytes_[kInlineTextBytes] = {};
  uint8_t inlineSize_ = 0;  // bytes of text held inside
  uint8_t kind_ = static_cast<uint8_t>(Kind::Null);
};

static_assert(sizeof(TStoredValue) == 16);

}  // namespace projectdb
