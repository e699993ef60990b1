/*
 * Saves a table as a versioned binary stream and loads it back, as the definition and record steps
 * of the base stream format. A save writes the signature and version 251, a list of field
 * definitions, a list of index definitions and a list of records. Each record is a list of its
 * versions, newest first; each version is its status followed by a null flag and a value for every
 * saved field. A load peeks after the signature to find the version, and the version gates (100 to
 * 251) decide which of these parts are read. While records are written or built, the table's
 * current-record override points at the version in hand, so field getters and the event handlers
 * see that version; each path sets it back to null when done.
 */
#include "stream/binary_stream_format.h"

#include <limits>

#include "common/errors.h"
#include "common/gbk_text.h"
#include "table/mem_table.h"

namespace projectdb {
namespace {

// What each stored version adds; a version between two gates reads as the
// lower one.
constexpr int32_t kVersionWithoutNumber = 100;  // vaList follows the signature
constexpr int32_t kVersionIndexDefs = 200;      // index-definition list present
constexpr int32_t kVersionRecordLists = 230;    // records are lists with status and versions
constexpr int32_t kVersionNullFlags = 249;      // a null flag precedes each value
constexpr int32_t kVersionFieldKind = 250;      // field definitions carry the kind name
constexpr int32_t kVersionDefaultExpr = 251;    // field definitions carry DefaultExpression

constexpr int kProgressEvery = 100;       // records between two progress reports
constexpr int32_t kHeadroomDivisor = 50;  // capacity head-room: one record in fifty

// 2^63: the double that the largest 64-bit values (LargeInt values and
// currency amounts near their limit) become when they are written as floats.
constexpr double kInt64LimitAsDouble = 9223372036854775808.0;

// A 64-bit integer stored as a float. The range rule: whatever the writer
// wrote loads back. A value within the range loads to the nearest integer;
// 2^63 itself is what the largest values turn into on the way out, so it
// loads as the largest value; anything further out is damage.
int64_t StoredInt64(double value) {
  int64_t out = 0;
  // When RoundToInt64 succeeds, `out` holds the rounded value and is returned as it is.
  if (RoundToInt64(value, out)) return out;
  // A LargeInt or currency near the int64 maximum is written as the double 2^63, since the nearest
  // double rounds up; it loads back as INT64_MAX instead of failing.
  if (value == kInt64LimitAsDouble) return std::numeric_limits<int64_t>::max();
  throw EReadError(kInvalidPropertyValue);
}

// The value of field `index` in one version of a record: what the field's
// getter gives while that version is the table's current-record override.
const TStoredValue& ValueIn(const TTableRecord& record, size_t index) {
  // A record whose values vector is shorter than `index` yields this shared null, so the save
  // writes a true null flag for that field.
  static const TStoredValue kNull;
  return index < record.values.size() ? record.values[index] : kNull;
}

}  // namespace

// ---- saving ----

void TCustomBinaryStreamFormat::PrepareSave(TMemTable& table) {
  TCustomStreamFormat::PrepareSave(table);
  // The writer targets SaveStream, which is the temporary stream while OnCompress is assigned; its
  // buffer is bufferSize_, never below kMinBufferSize.
  writer_ = std::make_unique<TWriter>(SaveStream(), static_cast<size_t>(bufferSize_));
  writer_->WriteSignature();
  // The version integer directly after the signature is what PrepareLoad checks to tell later
  // streams from version-100 ones.
  writer_->WriteInteger(kFormatVersion);
}

void TCustomBinaryStreamFormat::WriteDefinition(TMemTable& table) {
  TWriter& w = *writer_;
  // The field list is always written, and is empty without sfSaveDef, so the reader always finds
  // the same list structure.
  w.WriteListBegin();
  if (Has(sfSaveDef)) {
    for (size_t i = 0; i < table.FieldCount(); ++i) {
      // Only the fields ChooseSaveFields marked are described, which matches the fields whose
      // values WriteRecords writes.
      if (!saveFields_[i]) continue;
      const TField& field = table.Fields(i);
      w.WriteString(field.FieldName());
      // The type goes by name; ReadDefinition maps it back with FieldTypeByName and refuses names
      // it cannot map.
      w.WriteString(FieldTypeName(field.DataType()));
      w.WriteInteger(field.Size());
      w.WriteString(field.DisplayName());
      w.WriteString(field.EditMask());
      w.WriteInteger(field.DisplayWidth());
      w.WriteBoolean(field.Required());
      w.WriteBoolean(field.ReadOnly());
      // Without sfSaveFieldKind the kind name of fkData is written for every field, so each one
      // loads as a data field.
      w.WriteString(FieldKindName(Has(sfSaveFieldKind) ? field.FieldKind() : TFieldKind::fkData));
      // These ten values per field are in the order ReadDefinition reads them for version 251 and
      // above.
      w.WriteString(field.DefaultExpression());
    }
  }
  w.WriteListEnd();

  // The index list is also always written, even when empty; readers of version 200 and above
  // expect it.
  w.WriteListBegin();
  if (Has(sfSaveIndexDef)) {
    for (const TIndexDef& def : table.IndexDefs()) {
      w.WriteString(def.Name);
      w.WriteString(def.Fields);
      w.WriteString(def.DisplayName());
      // The four option booleans stay in the order Descending, CaseInsensitive, NonMaintained,
      // Unique, which ReadDefinition mirrors.
      w.WriteBoolean(def.Has(TIndexOption::ixDescending));
      w.WriteBoolean(def.Has(TIndexOption::ixCaseInsensitive));
      w.WriteBoolean(def.Has(TIndexOption::ixNonMaintained));
      w.WriteBoolean(def.Has(TIndexOption::ixUnique));
    }
  }
  w.WriteListEnd();
}

void TCustomBinaryStreamFormat::WriteFieldValue(const TField& field, const TStoredValue& value) {
  TWriter& w = *writer_;
  // The type chooses the encoding, and ReadFieldValue must mirror it case by case.
  switch (field.DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      // Smallint, Integer, Word and AutoInc are all written as a 32-bit integer.
      w.WriteInteger(static_cast<int32_t>(value.Integer()));
      break;
    case TFieldType::ftBoolean:
      w.WriteBoolean(value.Boolean());
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      w.WriteFloat(value.Float());
      break;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      // Currency and BCD are written as a float count of wholes (units divided by kUnitsPerWhole);
      // ReadFieldValue multiplies it back and rounds through StoredInt64.
      w.WriteFloat(static_cast<double>(value.CurrencyValue().units) / Currency::kUnitsPerWhole);
      break;
    case TFieldType::ftLargeint:
      // Values beyond 2^53 lose low bits as a double; StoredInt64 rounds them on load.
      w.WriteFloat(static_cast<double>(value.Integer()));
      break;
    default:
      // Text fields hold text: it is written where it lies.
      if (value.GetKind() == TStoredValue::Kind::Text) {
        w.WriteString(value.Text());
      } else {
        // Non-text values in the remaining types are written as their text form from ValueAsText.
        w.WriteString(ValueAsText(value.ToFieldValue(), field.DataType()));
      }
      break;
  }
}

void TCustomBinaryStreamFormat::WriteRecords(TMemTable& table) {
  TWriter& w = *writer_;
  // Reset here so the caller can read how many records this save wrote and whether a limit cut it
  // short.
  table.SavedCount = 0;
  table.SavedCompletely = true;
  w.WriteListBegin();
  // Storage order is collected only when no index order is used; otherwise this vector stays empty
  // and `records` refers to CurrentIndexOrder.
  const std::vector<TTableRecord*> storageOrder = [&] {
    std::vector<TTableRecord*> all;
    if (!Has(sfSaveUsingIndex)) {
      for (const auto& record : table.StoredRecords()) all.push_back(record.get());
    }
    return all;
  }();
  const std::vector<TTableRecord*>& records =
      Has(sfSaveUsingIndex) ? table.CurrentIndexOrder() : storageOrder;
  // Collected once, so the record loop does not consult saveFields_ for every record.
  std::vector<std::pair<size_t, TField*>> saved;  // the fields written, with their indexes
  for (size_t f = 0; f < table.FieldCount(); ++f) {
    if (saveFields_[f]) saved.emplace_back(f, &table.Fields(f));
  }
  const size_t n = records.size();
  for (size_t i = 0; i < n; ++i) {
    // A SaveLimit of zero or less means no limit. With SaveLimit 10 and 25 records, the loop stops
    // on reaching the 11th writable record and SavedCompletely becomes false.
    if (table.SaveLimit > 0 && table.SavedCount >= table.SaveLimit) {
      table.SavedCompletely = false;
      break;
    }
    // Reports every 100th position as a share of all positions, skipped ones included: at i = 300
    // of n = 1200 it reports 25.
    if (i % kProgressEvery == 0) {
      table.ReportProgress(static_cast<int>(static_cast<double>(i) / static_cast<double>(n) * 100),
                           TProgressCode::mtpcSave);
    }
    TTableRecord* record = records[i];
    if (record == nullptr) continue;
    // Set before OnSaveRecord so the handler's field getters read this record.
    table.SetOverrideRecord(record);

    bool accept = true;
    if (table.OnSaveRecord) table.OnSaveRecord(table, accept);
    // Rejected records are not counted toward SavedCount or SaveLimit.
    if (!accept) continue;
    // Without sfSaveData, unmodified records are left out and only changed ones are written.
    if (!Has(sfSaveData) && record->status == TUpdateStatus::usUnmodified) continue;
    // A deleted record whose oldest version was an insert is skipped unless sfSaveDontFilterDeltas
    // is set.
    if (!Has(sfSaveDontFilterDeltas) && record->status == TUpdateStatus::usDeleted) {
      const TTableRecord* oldest = record;
      while (oldest->older) oldest = oldest->older.get();
      if (oldest->status == TUpdateStatus::usInserted) continue;
    }

    w.WriteListBegin();
    // The chain runs newest first through `older`; without sfSaveDeltas only the newest version is
    // written.
    for (TTableRecord* version = record; version != nullptr; version = version->older.get()) {
      const bool newest = version == record;
      if (!newest && !Has(sfSaveDeltas)) break;
      table.SetOverrideRecord(version);
      // ReadRecords refuses any status outside usUnmodified to usDeleted.
      w.WriteInteger(static_cast<int32_t>(version->status));
      for (const auto& [f, field] : saved) {
        // OnSaveField runs only for the newest version, once per saved field.
        if (newest && table.OnSaveField) table.OnSaveField(table, f, *field);
        const TStoredValue& value = ValueIn(*version, f);
        const bool isNull = value.IsNull();
        // The flag precedes the value; a null writes only the flag.
        w.WriteBoolean(isNull);
        if (!isNull) WriteFieldValue(*field, value);
      }
    }
    w.WriteListEnd();
    // A record counts only after its list is complete.
    ++table.SavedCount;
  }
  // Cleared so field getters read the table's own current record again.
  table.SetOverrideRecord(nullptr);
  w.WriteListEnd();
}

void TCustomBinaryStreamFormat::FinishSave(TMemTable& table) {
  writer_.reset();  // flushes the buffer into the stream
  // Cleared here too, since WriteRecords may have thrown before clearing it.
  table.SetOverrideRecord(nullptr);
  TCustomStreamFormat::FinishSave(table);
}

// ---- loading ----

void TCustomBinaryStreamFormat::PrepareLoad(TMemTable& table) {
  TCustomStreamFormat::PrepareLoad(table);
  // Kept for load progress and for the record reservation in ReadRecords.
  streamSize_ = static_cast<size_t>(LoadStream().Size());
  progressCounter_ = 0;
  reader_ = std::make_unique<TReader>(LoadStream(), static_cast<size_t>(bufferSize_));
  reader_->ReadSignature();
  // NextValue peeks without consuming: if the signature is followed directly by a list (the field
  // list), there is no version number and the stream reads as version 100.
  if (reader_->NextValue() == TValueType::vaList) {
    fileVersion_ = kVersionWithoutNumber;
  } else {
    fileVersion_ = reader_->ReadInteger();
  }
}

void TCustomBinaryStreamFormat::ReadDefinition(TMemTable& table) {
  TReader& r = *reader_;
  indexDefsApplied_ = false;
  const bool loadDef = Has(sfLoadDef);
  bool anyFieldDef = false;
  try {
    r.ReadListBegin();
    while (!r.EndOfList()) {
      // Existing fields are dropped only when the stream holds at least one field definition and
      // sfLoadDef is set; an empty list keeps the table's own fields. The table is closed first.
      if (!anyFieldDef && loadDef) {
        table.Close();
        table.FieldDefs().clear();
        table.DestroyFields();
      }
      anyFieldDef = true;
      const std::string name = r.ReadString();
      const std::string typeName = r.ReadString();
      const int32_t size = r.ReadInteger();
      const std::string displayName = r.ReadString();
      const std::string editMask = r.ReadString();
      const int32_t displayWidth = r.ReadInteger();
      const bool required = r.ReadBoolean();
      const bool readOnly = r.ReadBoolean();
      // Before version 250 there is no kind name, so the field is a data field; before 251 there
      // is no default expression.
      const std::string kindName = fileVersion_ >= kVersionFieldKind ? r.ReadString() : std::string("Data");
      const std::string defaultExpression =
          fileVersion_ >= kVersionDefaultExpr ? r.ReadString() : std::string();

      const std::optional<TFieldType> type = FieldTypeByName(typeName);
      // Type and size are checked even without sfLoadDef, so a damaged definition fails the load
      // either way.
      if (!type || IsRefusedFieldType(*type)) throw EMemTableError("Unknown field type (" + typeName + ")");
      if (size < 0 || size > kMaxFieldSize) throw EReadError(kInvalidPropertyValue);
      if (loadDef) {
        // Each definition is added and its field created in stream order, so field indexes follow
        // the stream.
        table.AddFieldDef(name, *type, size, required);
        TField& field = table.CreateField(table.FieldDefs().back());
        field.SetFieldKind(FieldKindByName(kindName));
        field.SetDisplayLabel(displayName);
        field.SetEditMask(editMask);
        field.SetReadOnly(readOnly);
        field.SetDisplayWidth(displayWidth);
        field.SetDefaultExpression(defaultExpression);
      }
    }
    r.ReadListEnd();

    // Streams from version 200 on carry the index list.
    if (fileVersion_ >= kVersionIndexDefs) {
      r.ReadListBegin();
      bool firstIndex = true;
      while (!r.EndOfList()) {
        // As with the fields, existing indexes are cleared only when the list holds at least one
        // entry.
        if (firstIndex && loadDef) {
          table.ClearIndexes();
          table.IndexDefs().clear();
        }
        firstIndex = false;
        indexDefsApplied_ = true;
        const std::string name = r.ReadString();
        const std::string fields = r.ReadString();
        const std::string displayName = r.ReadString();
        std::set<TIndexOption> options;
        if (r.ReadBoolean()) options.insert(TIndexOption::ixDescending);
        if (r.ReadBoolean()) options.insert(TIndexOption::ixCaseInsensitive);
        if (r.ReadBoolean()) options.insert(TIndexOption::ixNonMaintained);
        if (r.ReadBoolean()) options.insert(TIndexOption::ixUnique);
        if (loadDef) {
          table.IndexDefs().push_back(TIndexDef{name, fields, std::move(options)});
          table.IndexDefs().back().Name = displayName;
        }
      }
      r.ReadListEnd();
    }
    // Without sfLoadDef nothing was applied, so FinishLoad must not rebuild indexes.
    if (!loadDef) indexDefsApplied_ = false;
  } catch (...) {
    // The table was closed at the first field definition, so it is reopened before the error
    // propagates.
    if (anyFieldDef && loadDef) table.Open();
    throw;
  }
  // Reopened only when the definition replaced its fields.
  if (anyFieldDef && loadDef) table.Open();
}

void TCustomBinaryStreamFormat::ReadFieldValue(TMemTable& table, TField& field, TStoredValue& cell) {
  // The value goes straight into the record being built (the field's
  // setter would put it there too) wherever what was read is already what
  // the field holds; the setter runs where it checks a range.
  TReader& r = *reader_;
  switch (field.DataType()) {
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      // Every value the reader gives fits these types.
      const int32_t value = r.ReadInteger();
      cell.SetInteger(value);
      // Each loaded AutoInc value is passed on after ResetAutoInc in ReadRecords, so the counter
      // reflects the loaded data.
      if (field.DataType() == TFieldType::ftAutoInc) table.RaiseAutoInc(value);
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      // The setter checks the narrower range of Smallint and Word.
      field.SetValue(int64_t{r.ReadInteger()});
      break;
    case TFieldType::ftBoolean:
      cell.SetBoolean(r.ReadBoolean());
      break;
    case TFieldType::ftFloat:
      cell.SetFloat(r.ReadFloat());
      break;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      // An out-of-range amount throws EReadError through StoredInt64.
      cell.SetCurrency(Currency{StoredInt64(r.ReadFloat() * static_cast<double>(Currency::kUnitsPerWhole))});
      break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      const double value = r.ReadFloat();
      // A stored 0.0 date or time loads as null.
      if (value == 0.0) {
        cell.SetNull();
      } else {
        cell.SetFloat(value);
      }
      break;
    }
    case TFieldType::ftLargeint:
      cell.SetInteger(StoredInt64(r.ReadFloat()));
      break;
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      // Cut to the field's size, never through a double-byte character.
      r.ReadString(text_);
      cell.SetText(field.Size() > 0 ? std::string_view(text_).substr(
                                          0, GbkPrefixLength(text_, static_cast<size_t>(field.Size())))
                                    : std::string_view(text_));
      break;
    default:
      // Every other type is read as text.
      r.ReadString(text_);
      cell.SetText(text_);
      break;
  }
}

void TCustomBinaryStreamFormat::ReadRecords(TMemTable& table) {
  TReader& r = *reader_;
  // Reset so RaiseAutoInc works only from the values this load reads.
  table.ResetAutoInc();
  const size_t recordSize = table.RecordBufferSize();
  if (recordSize > 0) {
    // Estimates the record count from the stream size, plus one in fifty: a 1,000,000-byte stream
    // with 200-byte records reserves 5000 + 100 beyond the records already stored.
    const size_t n = streamSize_ / recordSize;
    table.ReserveRecords(table.StoredRecordCount() + n + n / kHeadroomDivisor);
  }
  std::vector<std::pair<size_t, TField*>> loaded;  // the fields read, with their indexes
  for (size_t index : loadFields_) loaded.emplace_back(index, &table.Fields(index));
  table.LoadedCount = 0;
  table.LoadedCompletely = true;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    // The counter is zeroed in PrepareLoad; every 100th record reports the stream position as a
    // percentage of the stream size.
    progressCounter_ = (progressCounter_ + 1) % kProgressEvery;
    if (progressCounter_ == 0 && streamSize_ > 0) {
      table.ReportProgress(
          static_cast<int>(static_cast<double>(r.Position()) / static_cast<double>(streamSize_) * 100),
          TProgressCode::mtpcLoad);
    }
    // Checked before the record is read: its bytes stay unread and LoadedCompletely becomes false.
    if (table.LoadLimit > 0 && table.LoadedCount >= table.LoadLimit) {
      table.LoadedCompletely = false;
      return;
    }
    // The record is owned here until AppendStoredRecord takes it; a throw or rejection destroys it
    // with its older versions.
    std::unique_ptr<TTableRecord> newest = table.AllocRecord();
    TTableRecord* version = newest.get();
    table.SetOverrideRecord(version);
    // From version 230 each record is a list of versions, each with a status; earlier streams hold
    // one version of plain values.
    if (fileVersion_ >= kVersionRecordLists) r.ReadListBegin();
    for (size_t versions = 1;; ++versions) {
      if (fileVersion_ >= kVersionRecordLists) {
        const int32_t status = r.ReadInteger();
        if (status < static_cast<int32_t>(TUpdateStatus::usUnmodified) ||
            status > static_cast<int32_t>(TUpdateStatus::usDeleted)) {
          throw EReadError(kInvalidPropertyValue);
        }
        version->status = static_cast<TUpdateStatus>(status);
      }
      for (const auto& [index, field] : loaded) {
        // `at` throws if a load field index lies outside the record's values.
        TStoredValue& cell = version->values.at(index);
        // Before version 249 there are no null flags and every value is read.
        const bool isNull = fileVersion_ >= kVersionNullFlags && r.ReadBoolean();
        if (isNull) {
          cell.SetNull();
        } else {
          ReadFieldValue(table, *field, cell);
        }
        // OnLoadField runs only for the newest version, after its value is stored.
        if (version == newest.get() && table.OnLoadField) table.OnLoadField(table, index, *field);
      }
      // The end of the record's list ends it; otherwise an older version follows.
      if (fileVersion_ < kVersionRecordLists || r.EndOfList()) break;
      // A record with more than kMaxRecordVersions versions is refused.
      if (versions == kMaxRecordVersions) throw EReadError(kInvalidPropertyValue);
      version->older = table.AllocRecord();
      version = version->older.get();
      table.SetOverrideRecord(version);
    }
    if (fileVersion_ >= kVersionRecordLists) r.ReadListEnd();
    // The handler sees the newest version through the field getters.
    table.SetOverrideRecord(newest.get());
    bool accept = true;
    if (table.OnLoadRecord) table.OnLoadRecord(table, accept);
    table.SetOverrideRecord(nullptr);
    // A rejected record is freed with `newest` and not counted.
    if (!accept) continue;
    table.AppendStoredRecord(std::move(newest));
    ++table.LoadedCount;
  }
  r.ReadListEnd();
}

void TCustomBinaryStreamFormat::FinishLoad(TMemTable& table) {
  reader_.reset();  // puts the stream right after the last byte read
  table.SetOverrideRecord(nullptr);
  // Indexes are rebuilt only when this load applied index definitions.
  if (indexDefsApplied_) table.RebuildIndexesFromDefs();
  TCustomStreamFormat::FinishLoad(table);
}

}  // namespace projectdb
