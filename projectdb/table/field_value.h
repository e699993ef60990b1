#pragma once
// The value of one field of one record, as the table hands it out: null or
// a value of one of the storage kinds. Every conversion between the kinds
// is made here, so the table behaves the same through every accessor.
#include <cstdint>
#include <string>
#include <variant>

#include "table/field_type.h"

namespace projectdb {

// A currency amount as a count of ten-thousandths, so four decimal places
// are exact.
struct Currency {
  int64_t units = 0;
  static constexpr int64_t kUnitsPerWhole = 10000;
  bool operator==(const Currency&) const = default;
};

// monostate is null. Date and time values are doubles: days since
// 30 December 1899, the time of day as the fraction.
using FieldValue = std::variant<std::monostate, bool, int64_t, double, Currency, std::string>;

inline bool IsNullValue(const FieldValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// What a field of this type and size holds after `value` is assigned to it.
// `fieldName` names the field in errors ("... for field 'x'").
FieldValue ConvertForField(TFieldType type, int32_t size, const std::string& fieldName,
                           const FieldValue& value);

// Readers of a stored value as a kind; null gives 0, false, 0.0 or "".
int64_t ValueAsInteger(const FieldValue& value, const std::string& fieldName);
double ValueAsFloat(const FieldValue& value, const std::string& fieldName);
bool ValueAsBoolean(const FieldValue& value, const std::string& fieldName);
Currency ValueAsCurrency(const FieldValue& value, const std::string& fieldName);
// The text form of a value held by a field of `type`.
std::string ValueAsText(const FieldValue& value, TFieldType type);

// Nearest integer, ties to even; false for NaN, infinity or out of range.
bool RoundToInt64(double value, int64_t& out);

}  // namespace projectdb
