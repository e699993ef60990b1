/*
 * Implements the in-memory table: records live in records_, and order_ is a cached list of
 * pointers to them, sorted by the current index key and rebuilt by CurrentIndexOrder whenever
 * orderValid_ is false. Navigation walks order_ with cursor_ and the eof_/bof_ flags, skipping
 * deleted records. Edits go through buffer_: Append or Edit allocates it, field setters write into
 * it through StoreFieldValue, and Post moves it into storage while keeping order_ current where it
 * can. The stream format uses AllocRecord, SetOverrideRecord and AppendStoredRecord to build and
 * fill records directly.
 */
#include "table/mem_table.h"

#include <algorithm>
#include <limits>

#include "common/errors.h"

namespace projectdb {
namespace {

// Bytes a record takes besides its values, for sizing the storage.
constexpr size_t kRecordOverhead = sizeof(TTableRecord);

// Only ASCII a-z are folded; every other byte, including non-ASCII letters, is left as it is.
char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNameFolded(const std::string& a, const std::string& b) {
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Compares bytes as unsigned char, and a shorter prefix sorts first ("ab" < "abc"). Folding is to
// upper case, so with caseInsensitive "a" vs "_" compares 'A' (65) with '_' (95) and gives -1,
// while case-sensitive 'a' (97) gives 1.
int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(caseInsensitive ? FoldAscii(a[i]) : a[i]);
    auto y = static_cast<unsigned char>(caseInsensitive ? FoldAscii(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Common numeric view used when two cells differ in kind: currency 12345 units gives 1.2345, and
// text or any other kind gives 0.0.
double NumericOf(const TStoredValue& v) {
  switch (v.GetKind()) {
    case TStoredValue::Kind::Integer:
      return static_cast<double>(v.Integer());
    case TStoredValue::Kind::Float:
      return v.Float();
    case TStoredValue::Kind::Currency:
      return static_cast<double>(v.CurrencyValue().units) / Currency::kUnitsPerWhole;
    case TStoredValue::Kind::Boolean:
      return v.Boolean() ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

// Nulls sort first; values of one field share a storage kind.
int CompareValues(const TStoredValue& a, const TStoredValue& b, bool caseInsensitive) {
  const bool aNull = a.IsNull();
  const bool bNull = b.IsNull();
  // Two nulls are equal and a null sorts before any value; KeyLess flips this for a descending
  // index, which puts nulls last.
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  using Kind = TStoredValue::Kind;
  if (a.GetKind() == Kind::Text && b.GetKind() == Kind::Text) {
    return CompareText(a.Text(), b.Text(), caseInsensitive);
  }
  // Two integers are compared exactly, because going through double would merge values above 2^53.
  if (a.GetKind() == Kind::Integer && b.GetKind() == Kind::Integer) {
    const int64_t ia = a.Integer();
    const int64_t ib = b.Integer();
    return ia == ib ? 0 : (ia < ib ? -1 : 1);
  }
  const double da = NumericOf(a);
  const double db = NumericOf(b);
  return da == db ? 0 : (da < db ? -1 : 1);
}

// "A; B;;C" gives {"A","B","C"}: pieces that are empty or only spaces are dropped. The <= in the
// loop takes a last name after the final ';'. An empty string runs the loop once and gives no
// names.
std::vector<std::string> SplitFieldList(const std::string& fields) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= fields.size()) {
    const size_t end = std::min(fields.find(';', start), fields.size());
    std::string name = fields.substr(start, end - start);
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

}  // namespace

TMemTable::TMemTable() = default;

TMemTable::~TMemTable() {
  // Marking first makes Close skip DoBeforeClose, so no virtual step or BeforeClose event runs
  // during destruction.
  MarkDestroying();
  Close();
}

void TMemTable::SetAttachedTo(TMemTable* table) {
  // Attaching a table to itself is stored as no attachment.
  SetReference(attachedTo_, table == this ? nullptr : table);
}

void TMemTable::Notification(TComponent* removed) {
  TComponent::Notification(removed);
  // Drops the reference when the attached table is removed, so it never points at a destroyed
  // table.
  if (removed == attachedTo_) attachedTo_ = nullptr;
}

// ---- structure ----

void TMemTable::AddFieldDef(const std::string& name, TFieldType type, int32_t size, bool required) {
  if (name.empty()) throw EDatabaseError("Field name missing");
  fieldDefs_.push_back(TFieldDef{name, type, size, required});
}

TField& TMemTable::CreateField(const TFieldDef& def) {
  // Must be closed because each record's values are sized from fields_.size() and indexed by the
  // field's position, which is passed here as its Index.
  CheckInactive();
  if (def.Name.empty()) throw EDatabaseError("Field name missing");
  fields_.push_back(std::make_unique<TField>(*this, def, fields_.size()));
  return *fields_.back();
}

void TMemTable::DestroyFields() {
  CheckInactive();
  fields_.clear();
}

void TMemTable::ResetStructure() {
  // Closing first discards records that were laid out for the fields about to be destroyed.
  Close();
  fields_.clear();
}

TField& TMemTable::Fields(size_t index) {
  if (index >= fields_.size())
    throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return *fields_[index];
}

TField* TMemTable::FindField(const std::string& name) {
  for (auto& field : fields_) {
    // The first field whose name matches with case folded wins.
    if (SameNameFolded(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TMemTable::FieldByName(const std::string& name) {
  TField* field = FindField(name);
  if (field == nullptr) throw EDatabaseError(Name + ": Field '" + name + "' not found");
  return *field;
}

void TMemTable::AddIndexDef(const std::string& name, const std::string& fields,
                            std::set<TIndexOption> options) {
  indexDefs_.push_back(TIndexDef{name, fields, std::move(options)});
  // Only the cached order is dropped; the next CurrentIndexOrder sorts again with the new
  // definitions.
  orderValid_ = false;
}

void TMemTable::ClearIndexes() {
  // indexDefs_ is kept; CurrentIndexKey ignores indexName_ until RebuildIndexesFromDefs sets
  // indexesBuilt_ again.
  indexesBuilt_ = false;
  orderValid_ = false;
}

void TMemTable::RebuildIndexesFromDefs() {
  indexesBuilt_ = true;
  orderValid_ = false;
}

void TMemTable::SetIndexName(const std::string& name) {
  indexName_ = name;
  indexFieldNames_.clear();
  orderValid_ = false;
  // First rebuilds the order and moves to its first row; its CheckBrowseMode posts any pending
  // edit first.
  if (Active()) First();
}

void TMemTable::SetIndexFieldNames(const std::string& fields) {
  if (Active()) ResolveIndexFields(fields);  // refuse an unknown field before changing anything
  indexFieldNames_ = fields;
  indexName_.clear();
  orderValid_ = false;
  if (Active()) First();
}

// An unknown name throws; an empty list resolves to no fields, which means storage order.
std::vector<const TField*> TMemTable::ResolveIndexFields(const std::string& fields) const {
  std::vector<const TField*> resolved;
  for (const std::string& name : SplitFieldList(fields)) {
    const TField* found = nullptr;
    for (const auto& field : fields_) {
      if (SameNameFolded(field->FieldName(), name)) {
        found = field.get();
        break;
      }
    }
    if (found == nullptr) throw EDatabaseError(Name + ": Field '" + name + "' not found");
    resolved.push_back(found);
  }
  return resolved;
}

TMemTable::IndexKey TMemTable::CurrentIndexKey() const {
  IndexKey key;
  std::string keyFields = indexFieldNames_;
  // A name missing from indexDefs_, or a name given while the indexes are cleared, falls back to
  // indexFieldNames_, which SetIndexName has emptied, so the result is storage order. A plain
  // field list is always ascending and case-sensitive.
  if (!indexName_.empty() && indexesBuilt_) {
    for (const TIndexDef& def : indexDefs_) {
      if (SameNameFolded(def.Name, indexName_)) {
        keyFields = def.Fields;
        key.descending = def.Has(TIndexOption::ixDescending);
        key.caseInsensitive = def.Has(TIndexOption::ixCaseInsensitive);
        break;
      }
    }
  }
  if (!keyFields.empty()) key.fields = ResolveIndexFields(keyFields);
  return key;
}

// Strict ordering across the key fields in turn. It returns false when every field is equal, so
// the stable sort and upper_bound in Post keep storage order among ties.
bool TMemTable::KeyLess(const IndexKey& key, const TTableRecord* a, const TTableRecord* b) {
  for (const TField* field : key.fields) {
    const int c = CompareValues(a->values[field->Index()], b->values[field->Index()], key.caseInsensitive);
    if (c != 0) return key.descending ? c > 0 : c < 0;
  }
  return false;
}

const std::vector<TTableRecord*>& TMemTable::CurrentIndexOrder() {
  // order_ holds deleted records too; navigation skips them.
  if (orderValid_) return order_;
  order_.clear();
  order_.reserve(records_.size());
  for (auto& record : records_) order_.push_back(record.get());
  const IndexKey key = CurrentIndexKey();
  if (!key.fields.empty()) {
    std::stable_sort(order_.begin(), order_.end(),
                     [&](const TTableRecord* a, const TTableRecord* b) { return KeyLess(key, a, b); });
  }
  orderValid_ = true;
  return order_;
}

// ---- state ----

void TMemTable::CheckActive() const {
  if (!Active()) throw EDatabaseError(Name + ": Cannot perform this operation on a closed dataset");
}

void TMemTable::CheckInactive() const {
  if (Active()) throw EDatabaseError(Name + ": Cannot perform this operation on an open dataset");
}

void TMemTable::DoBeforeOpen() {
  if (BeforeOpen) BeforeOpen(*this);
}

void TMemTable::DoBeforeClose() {
  // A pending append or edit is discarded before BeforeClose runs.
  Cancel();
  if (BeforeClose) BeforeClose(*this);
}

void TMemTable::Open() {
  if (Active()) return;
  if (!IsDestroying()) DoBeforeOpen();
  // A before-open step that loaded the table has opened it already; opening
  // again would reset the auto-increment counter the load has raised.
  if (Active()) return;
  // Fields are built from fieldDefs_ only when none exist, so fields made earlier with CreateField
  // are kept as they are.
  if (fields_.empty()) {
    for (const TFieldDef& def : fieldDefs_)
      fields_.push_back(std::make_unique<TField>(*this, def, fields_.size()));
  }
  state_ = TDataSetState::dsBrowse;
  // The counter becomes AutoIncMinValue - 1, so with the default of 1 the first generated number
  // is 1.
  ResetAutoInc();
  First();
}

void TMemTable::Close() {
  if (!Active()) return;
  if (!IsDestroying()) DoBeforeClose();
  buffer_.reset();
  override_ = nullptr;
  records_.clear();
  order_.clear();
  orderValid_ = false;
  // Record numbers and unique IDs restart only on close; EmptyTable keeps them.
  nextRecordNo_ = 0;
  nextUniqueID_ = 0;
  deletedCount_ = 0;
  state_ = TDataSetState::dsInactive;
  eof_ = bof_ = true;
}

void TMemTable::CheckBrowseMode() {
  CheckActive();
  // Any navigation posts a pending change, so it can throw if a required field is still null.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}

// ---- navigation ----

int TMemTable::RecordCount() const {
  if (!Active()) return 0;
  // Deleted records stay in records_ and are subtracted here.
  return static_cast<int>(records_.size()) - deletedCount_;
}

void TMemTable::SetCursor(size_t position) {
  cursor_ = position;
  // Both flags are cleared; First and Last set one of them again afterwards.
  eof_ = bof_ = false;
}

TTableRecord* TMemTable::CurrentRecord() const {
  // Both flags set means no row. A stale order also gives no current record until
  // CurrentIndexOrder runs again.
  if (!Active() || (eof_ && bof_) || cursor_ >= order_.size() || !orderValid_) return nullptr;
  return order_[cursor_];
}

void TMemTable::First() {
  CheckBrowseMode();
  const auto& order = CurrentIndexOrder();
  size_t i = 0;
  while (i < order.size() && order[i]->status == TUpdateStatus::usDeleted) ++i;
  if (i == order.size()) {
    cursor_ = 0;
    eof_ = bof_ = true;
    return;
  }
  SetCursor(i);
  // On a row with Bof true; an empty or all-deleted table leaves both flags true.
  bof_ = true;
}

void TMemTable::Last() {
  CheckBrowseMode();
  const auto& order = CurrentIndexOrder();
  size_t i = order.size();
  while (i > 0 && order[i - 1]->status == TUpdateStatus::usDeleted) --i;
  if (i == 0) {
    cursor_ = 0;
    eof_ = bof_ = true;
    return;
  }
  SetCursor(i - 1);
  // Like a TDataSet, Last leaves Eof true while the cursor is on the last live row.
  eof_ = true;
}

void TMemTable::Next() {
  CheckBrowseMode();
  const auto& order = CurrentIndexOrder();
  // Does nothing at the end. With order [A, B deleted, C] and the cursor on A, the next row is C;
  // calling Next again sets Eof and the cursor stays on C.
  if (eof_ && !bof_) return;
  size_t i = cursor_ + 1;
  while (i < order.size() && order[i]->status == TUpdateStatus::usDeleted) ++i;
  if (i >= order.size()) {
    eof_ = true;
    return;
  }
  SetCursor(i);
}

void TMemTable::Prior() {
  CheckBrowseMode();
  const auto& order = CurrentIndexOrder();
  if (bof_ && !eof_) return;
  // Scanning starts at order[cursor_ - 1], skipping deleted rows back toward the front.
  size_t i = cursor_;
  while (i > 0 && order[i - 1]->status == TUpdateStatus::usDeleted) --i;
  if (i == 0) {
    bof_ = true;
    return;
  }
  SetCursor(i - 1);
}

// ---- editing ----

void TMemTable::Append() {
  CheckBrowseMode();
  // The new row stays outside records_ until Post; the cursor does not move.
  buffer_ = AllocRecord();
  state_ = TDataSetState::dsInsert;
}

void TMemTable::Edit() {
  CheckBrowseMode();
  TTableRecord* current = CurrentRecord();
  if (current == nullptr) throw EDatabaseError(Name + ": Cannot perform this operation on an empty dataset");
  buffer_ = AllocRecord();
  // A separate copy lets Cancel leave the stored record untouched.
  buffer_->values = current->values;
  state_ = TDataSetState::dsEdit;
}

void TMemTable::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  // A failed check throws before anything is stored; state and buffer stay as they are, so the
  // caller can fill the field and post again.
  for (const auto& field : fields_) {
    if (field->Required() && field->DataType() != TFieldType::ftAutoInc &&
        buffer_->values[field->Index()].IsNull()) {
      throw EDatabaseError("Field '" + field->FieldName() + "' must have a value");
    }
  }
  // An explicit auto-increment value is kept (copies keep their keys); a
  // missing one takes the next number.
  for (const auto& field : fields_) {
    if (field->DataType() != TFieldType::ftAutoInc) continue;
    TStoredValue& cell = buffer_->values[field->Index()];
    if (cell.IsNull()) {
      // Numbers stop at the int32 limit: with the counter at 2147483646 the row gets 2147483647,
      // and the next row throws.
      if (autoIncCounter_ >= std::numeric_limits<int32_t>::max()) {
        throw EDatabaseError("Field '" + field->FieldName() + "': auto-increment numbers exhausted");
      }
      cell.SetInteger(autoIncCounter_ + 1);
      ++autoIncCounter_;
    } else {
      // An explicit 50 raises the counter so the next generated number is 51; a lower value leaves
      // it unchanged.
      RaiseAutoInc(cell.Integer());
    }
  }
  // The order is kept up to date in place: a new row goes after its equals
  // (storage order among ties), so appending stays cheap on large tables.
  const IndexKey key = CurrentIndexKey();
  TTableRecord* posted = nullptr;
  size_t position = 0;
  if (state_ == TDataSetState::dsInsert) {
    buffer_->status = TUpdateStatus::usInserted;
    posted = buffer_.get();
    // AppendStoredRecord always clears orderValid_, so whether the cached order was still usable
    // has to be read before the call.
    const bool orderWasValid = orderValid_;
    AppendStoredRecord(std::move(buffer_));
    if (orderWasValid) {
      // With no key the row goes last; otherwise it goes after every equal row, as a full stable
      // sort would place it.
      const auto at = key.fields.empty()
                          ? order_.end()
                          : std::upper_bound(order_.begin(), order_.end(), posted,
                                             [&](const TTableRecord* a, const TTableRecord* b) {
                                               return KeyLess(key, a, b);
                                             });
      position = static_cast<size_t>(at - order_.begin());
      order_.insert(at, posted);
      orderValid_ = true;
    }
  } else {
    posted = CurrentRecord();
    position = cursor_;
    posted->values = std::move(buffer_->values);
    // An inserted record stays usInserted when it is edited later.
    if (posted->status == TUpdateStatus::usUnmodified) posted->status = TUpdateStatus::usModified;
    buffer_.reset();
    // Storage order does not change on an edit, so only a keyed order must be sorted again.
    if (!key.fields.empty()) orderValid_ = false;
  }
  state_ = TDataSetState::dsBrowse;
  if (!orderValid_) {
    const auto& order = CurrentIndexOrder();
    // After a rebuild, the posted record's new position is found by a linear search.
    position = static_cast<size_t>(std::find(order.begin(), order.end(), posted) - order.begin());
  }
  SetCursor(position);
}

void TMemTable::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  buffer_.reset();
  state_ = TDataSetState::dsBrowse;
}

void TMemTable::EmptyTable() {
  CheckActive();
  Cancel();
  // Record numbers, unique IDs and the auto-increment counter keep counting; only Close or Open
  // resets them.
  records_.clear();
  orderValid_ = false;
  deletedCount_ = 0;
  First();
}

void TMemTable::ClearTable() {
  if (Active()) EmptyTable();
}

void TMemTable::LoadFromDataSet(TMemTable& source) {
  CheckActive();
  // Posts any pending change in the source before it is read.
  source.CheckBrowseMode();
  EmptyTable();
  std::vector<std::pair<TField*, TField*>> pairs;  // (target, source)
  for (auto& field : fields_) {
    // Pairs are built once, by name with case folded; target fields without a match get no value
    // from the source.
    if (TField* match = source.FindField(field->FieldName())) pairs.emplace_back(field.get(), match);
  }
  ReportProgress(0, TProgressCode::mtpcCopy);
  for (source.First(); !source.Eof(); source.Next()) {
    Append();
    for (auto& [target, from] : pairs) target->SetValue(from->Value());
    // Each row goes through Post, so required checks apply and explicit auto-increment values are
    // kept.
    Post();
  }
  ReportProgress(100, TProgressCode::mtpcCopy);
  First();
}

// ---- storage ----

std::unique_ptr<TTableRecord> TMemTable::AllocRecord() const {
  // Sized to the current fields so every field's Index is a valid slot.
  return TTableRecord::Create(fields_.size());
}

void TMemTable::AppendStoredRecord(std::unique_ptr<TTableRecord> record) {
  record->recordNo = nextRecordNo_++;
  record->uniqueRecordID = nextUniqueID_++;
  // A record that is already deleted, as a loaded one may be, counts toward deletedCount_.
  if (record->status == TUpdateStatus::usDeleted) ++deletedCount_;
  records_.push_back(std::move(record));
  orderValid_ = false;
}

size_t TMemTable::RecordBufferSize() const {
  size_t size = kRecordOverhead;
  for (const auto& field : fields_)
    size += sizeof(TStoredValue) + static_cast<size_t>(std::max(field->Size(), 0));
  return size;
}

void TMemTable::RaiseAutoInc(int64_t value) {
  if (value > autoIncCounter_) autoIncCounter_ = value;
}

void TMemTable::ReportProgress(int percent, TProgressCode code) {
  // Fires only when a handler is set and the code is in ProgressFlags.
  if (OnProgress && ProgressFlags.count(code) != 0) OnProgress(*this, percent, code);
}

const TStoredValue* TMemTable::FieldCell(const TField& field) const {
  // Override first, then the pending row, then the cursor row, so getters read unposted values
  // during an edit.
  const TTableRecord* record = override_ != nullptr ? override_ : buffer_ ? buffer_.get() : CurrentRecord();
  // A record shorter than the field's index reads as null.
  if (record == nullptr || field.Index() >= record->values.size()) return nullptr;
  return &record->values[field.Index()];
}

FieldValue TMemTable::ReadFieldValue(const TField& field) const {
  const TStoredValue* cell = FieldCell(field);
  return cell != nullptr ? cell->ToFieldValue() : FieldValue{};
}

bool TMemTable::IsFieldNull(const TField& field) const {
  const TStoredValue* cell = FieldCell(field);
  return cell == nullptr || cell->IsNull();
}

void TMemTable::StoreFieldValue(const TField& field, const FieldValue& value) {
  TTableRecord* record = override_;
  // Writes through an override skip both the edit-mode and the read-only checks, so the stream
  // format can fill read-only and auto-increment fields.
  if (record == nullptr) {
    if (!buffer_) throw EDatabaseError(Name + ": Dataset not in edit or insert mode");
    if (field.ReadOnly()) throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    record = buffer_.get();
  }
  // at() throws std::out_of_range when the record has no slot for this field.
  record->values.at(field.Index()).Assign(value);
}

}  // namespace projectdb
