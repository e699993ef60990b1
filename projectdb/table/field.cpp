/*
 * Keeps one column's definition, copied from a TFieldDef at construction, together with display
 * settings, and forwards every value operation to the owning table for its active record. Writes
 * pass through ConvertForField with the field's type, size and name before the table stores them.
 * Reads fetch the stored FieldValue and convert it for each accessor.
 */
#include "table/field.h"

#include "table/mem_table.h"

namespace projectdb {

TField::TField(TMemTable& table, const TFieldDef& def, size_t index)
    : table_(table),
      name_(def.Name),
      type_(def.DataType),
      size_(def.Size),
      index_(index),
      required_(def.Required) {}

int32_t TField::DisplayWidth() const {
  return displayWidth_ ? *displayWidth_ : DefaultDisplayWidth(type_, size_);
}

bool TField::IsNull() const {
  return table_.IsFieldNull(*this);
}

void TField::Clear() {
  // An empty FieldValue marks null and skips conversion.
  table_.StoreFieldValue(*this, FieldValue{});
}

FieldValue TField::Value() const {
  return table_.ReadFieldValue(*this);
}

void TField::SetValue(const FieldValue& value) {
  // The conversion runs, and may throw, before the table is called, so a refused value leaves the
  // record unchanged.
  table_.StoreFieldValue(*this, ConvertForField(type_, size_, name_, value));
}

int64_t TField::AsInteger() const {
  return ValueAsInteger(Value(), name_);
}
double TField::AsFloat() const {
  return ValueAsFloat(Value(), name_);
}
bool TField::AsBoolean() const {
  return ValueAsBoolean(Value(), name_);
}
Currency TField::AsCurrency() const {
  return ValueAsCurrency(Value(), name_);
}
std::string TField::AsString() const {
  // Text conversion takes the type rather than the name, because date and time fields are
  // formatted by type.
  return ValueAsText(Value(), type_);
}

int32_t DefaultDisplayWidth(TFieldType type, int32_t size) {
  // Room for the longest text form of a value of the type.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      // Text widths are the field's own Size.
      return size;
    case TFieldType::ftSmallint:
      return 6;  // "-32768"
    case TFieldType::ftWord:
      return 5;  // "65535"
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return 11;  // "-2147483648"
    case TFieldType::ftLargeint:
      return 15;
    case TFieldType::ftBoolean:
      return 5;  // "False"
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 10;  // "yyyy-mm-dd"
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return 19;  // "yyyy-mm-dd hh:nn:ss"
    case TFieldType::ftGuid:
      return 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    default:
      return 10;
  }
}

}  // namespace projectdb
