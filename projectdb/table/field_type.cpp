/*
 * Maps field types and kinds to and from the names that table streams store. It also sorts types
 * into groups: types a stream may not be loaded with, blob types, and the storage kind a value is
 * held as. Names come from arrays indexed by enum position, so both arrays must stay in the enums'
 * order.
 */
#include "table/field_type.h"

namespace projectdb {
namespace {

// Entry i names the TFieldType at position i, and FieldTypeName indexes it directly with the enum
// value.
constexpr std::array<std::string_view, kFieldTypeCount> kTypeNames = {
    "Unknown",     "String",       "SmallInt",    "Integer",    "Word",     "Boolean",    "Float",
    "Currency",    "BCD",          "Date",        "Time",       "DateTime", "Bytes",      "VarBytes",
    "AutoInc",     "Blob",         "Memo",        "Graphic",    "FmtMemo",  "ParadoxOle", "dBaseOle",
    "TypedBinary", "Cursor",       "FixedChar",   "WideString", "LargeInt", "ADT",        "Array",
    "Reference",   "DataSet",      "HugeBlob",    "HugeClob",   "Variant",  "Interface",  "Dispatch",
    "Guid",        "SQLTimeStamp", "FMTBcdField",
};

constexpr std::array<std::string_view, kFieldKindCount> kKindNames = {
    "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate",
};

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  return kTypeNames[static_cast<size_t>(type)];
}

std::optional<TFieldType> FieldTypeByName(std::string_view name) {
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    // A linear scan returns the first exact, case-sensitive match. Names of refused types resolve
    // too, and callers test IsRefusedFieldType separately.
    if (kTypeNames[i] == name) return static_cast<TFieldType>(i);
  }
  return std::nullopt;
}

bool IsRefusedFieldType(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
    case TFieldType::ftCursor:
    case TFieldType::ftWideString:
    case TFieldType::ftReference:
    case TFieldType::ftDataSet:
    case TFieldType::ftVariant:
    case TFieldType::ftInterface:
    case TFieldType::ftIDispatch:
      return true;
    default:
      return false;
  }
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

std::string_view FieldKindName(TFieldKind kind) {
  return kKindNames[static_cast<size_t>(kind)];
}

TFieldKind FieldKindByName(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<TFieldKind>(i);
  }
  // An unknown kind name falls back to fkData rather than failing.
  return TFieldKind::fkData;
}

TStorageKind StorageKindOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return TStorageKind::Integer;
    case TFieldType::ftBoolean:
      return TStorageKind::Boolean;
    case TFieldType::ftFloat:
      return TStorageKind::Float;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return TStorageKind::Currency;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return TStorageKind::DateTime;
    // Every type not listed, including blobs, bytes, GUIDs and ftTimeStamp, is held as text.
    default:
      return TStorageKind::Text;
  }
}

}  // namespace projectdb
