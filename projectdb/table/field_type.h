#pragma once
// Field types and field kinds of the in-memory table, with the names by
// which table streams store them.
#include <array>
#include <optional>
#include <string_view>

namespace projectdb {

// The position in this list is the type's number in stored names.
enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};
inline constexpr size_t kFieldTypeCount = 38;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
inline constexpr size_t kFieldKindCount = 5;

// Stored name of a type, e.g. "String" or "SmallInt".
std::string_view FieldTypeName(TFieldType type);
// Case-sensitive lookup among all 38 names, refused ones included.
std::optional<TFieldType> FieldTypeByName(std::string_view name);
// Types a table stream cannot be loaded with.
bool IsRefusedFieldType(TFieldType type);
// Types whose saving the blob flags govern.
bool IsBlobFieldType(TFieldType type);

std::string_view FieldKindName(TFieldKind kind);
// Case-sensitive; an unknown name is fkData.
TFieldKind FieldKindByName(std::string_view name);

// How the table holds a field's value.
enum class TStorageKind { Integer, Boolean, Float, Currency, DateTime, Text };
TStorageKind StorageKindOf(TFieldType type);

}  // namespace projectdb
