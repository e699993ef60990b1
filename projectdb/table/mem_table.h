#pragma once
// `TMemTable`: an in-memory table. It holds field definitions and field
// objects, index definitions, and records with their update status and older
// versions; it navigates in the order of its current index and hands its
// storage to the table stream format for saving and loading.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/component.h"
#include "table/field.h"
#include "table/table_record.h"

namespace projectdb {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum class TIndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};

struct TIndexDef {
  std::string Name;
  std::string Fields;  // field names separated by ";"
  std::set<TIndexOption> Options;
  const std::string& DisplayName() const { return Name; }
  bool Has(TIndexOption option) const { return Options.count(option) != 0; }
};

// Which older versions of a record a table is asked to keep; held only.
enum class TVersioningMode { mtvmAllSinceCheckPoint, mtvmAll };

// Options of a table's filter; held only.
enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };

// DefaultFormat refers to a format; the table needs nothing more of it.
class TCustomStreamFormat;

// Progress codes; a table reports the codes in its ProgressFlags.
enum class TProgressCode { mtpcLoad, mtpcSave, mtpcCopy };

class TMemTable : public TComponent {
 public:
  using RecordEvent = std::function<void(TMemTable& table, bool& accept)>;
  using FieldEvent = std::function<void(TMemTable& table, size_t fieldIndex, TField& field)>;
  using TOnProgress = std::function<void(TMemTable& table, int percent, TProgressCode code)>;

  TMemTable();
  // Closes without running the before-close step (the table is being
  // destroyed, see IsDestroying).
  ~TMemTable() override;

  // The component name.
  std::string Name;
  // File name of the table's own persistence; only held.
  std::string PersistentFile;
  // Value given to the first auto-increment number after a reset.
  int64_t AutoIncMinValue = 1;
  int LoadLimit = -1;  // records a load takes at most; 0 or less: no limit
  int SaveLimit = -1;  // records a save writes at most; 0 or less: no limit
  bool LoadedCompletely = true;
  bool SavedCompletely = true;
  int LoadedCount = 0;
  int SavedCount = 0;
  std::set<TProgressCode> ProgressFlags = {TProgressCode::mtpcLoad, TProgressCode::mtpcSave,
                                           TProgressCode::mtpcCopy};
  RecordEvent OnLoadRecord;
  RecordEvent OnSaveRecord;
  FieldEvent OnLoadField;
  FieldEvent OnSaveField;
  TOnProgress OnProgress;
  std::function<void(TMemTable& table)> BeforeOpen;
  std::function<void(TMemTable& table)> BeforeClose;

  // ---- held settings: stored with a table's design; no operation of the
  // table or the stream format reads them ----
  std::string SortFields;  // fields of a sort made on request
  std::set<TIndexOption> SortOptions;
  TVersioningMode VersioningMode = TVersioningMode::mtvmAll;
  int AttachMaxCount = 1;  // tables that may share this table's storage
  bool AttachedAutoRefresh = true;
  bool AutoCalcFields = true;
  bool DesignActivation = false;
  bool PersistentBackup = false;
  std::set<TFilterOption> FilterOptions;
  // The locale a design names for text comparisons; these values are the
  // user's default locale (neutral language, default sub-language, sort).
  int LanguageID = 0;
  int SubLanguageID = 1;
  int SortID = 0;
  int LocaleID = 1024;
  // The format a design names for the table; saving and loading still take
  // the format they are given.
  TCustomStreamFormat* DefaultFormat = nullptr;
  // The table engine's version text; assigning it changes nothing.
  const std::string& Version() const { return kVersion; }
  void SetVersion(const std::string&) {}
  static inline const std::string kVersion = "4.04";

  // ---- structure ----
  std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  // Adds a definition; "Field name missing" for an empty name.
  void AddFieldDef(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  // Creates the field object of a definition (table closed).
  TField& CreateField(const TFieldDef& def);
  // Destroys every field object (table closed).
  void DestroyFields();
  // Closes the table and destroys its field objects.
  void ResetStructure();

  size_t FieldCount() const { return fields_.size(); }
  TField& Fields(size_t index);
  // Field names match with the ASCII letters folded; nullptr when missing.
  TField* FindField(const std::string& name);
  TField& FieldByName(const std::string& name);

  std::vector<TIndexDef>& IndexDefs() { return indexDefs_; }
  const std::vector<TIndexDef>& IndexDefs() const { return indexDefs_; }
  void AddIndexDef(const std::string& name, const std::string& fields, std::set<TIndexOption> options = {});
  // Drops every index but the row order; the current index falls back to
  // row order until it is rebuilt.
  void ClearIndexes();
  void RebuildIndexesFromDefs();
  // The current index: a definition by name, or a field list; both empty
  // means storage order.
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexFieldNames(const std::string& fields);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }

  // ---- state ----
  // Opening creates field objects from FieldDefs when there are none.
  void Open();
  // Closing cancels a pending change and discards the records.
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  // ---- navigation (deleted records are not visited) ----
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return RecordCount() == 0; }
  // Records that are not deleted.
  int RecordCount() const;

  // ---- editing ----
  void Append();
  void Edit();
  void Post();
  void Cancel();
  // Removes all records; the structure stays. The table must be open.
  void EmptyTable();
  // Removes all records; a closed table holds none, so nothing happens.
  void ClearTable();
  // Empties the table, then appends every row of `source`, each field taking
  // the value of the source field of the same name (none: null).
  void LoadFromDataSet(TMemTable& source);

  // The table whose record storage this one shares. Only the reference is
  // held: no operation reads records through it (see the database notes);
  // it is dropped when that table is destroyed.
  TMemTable* AttachedTo() const { return attachedTo_; }
  void SetAttachedTo(TMemTable* table);

  // ---- storage, for the stream format ----
  std::unique_ptr<TTableRecord> AllocRecord() const;
  // Field getters and setters act on `record` while it is set.
  void SetOverrideRecord(TTableRecord* record) { override_ = record; }
  // Appends a built record with the storage's next record numbers.
  void AppendStoredRecord(std::unique_ptr<TTableRecord> record);
  const std::vector<std::unique_ptr<TTableRecord>>& StoredRecords() const { return records_; }
  size_t StoredRecordCount() const { return records_.size(); }
  int DeletedRecordCount() const { return deletedCount_; }
  // Every stored record, deleted ones included, in the current index's order.
  const std::vector<TTableRecord*>& CurrentIndexOrder();
  // Estimate of one record's bytes, for sizing the storage before a load.
  size_t RecordBufferSize() const;
  void ReserveRecords(size_t count) { records_.reserve(count); }
  void ResetAutoInc() { autoIncCounter_ = AutoIncMinValue - 1; }
  void RaiseAutoInc(int64_t value);
  int64_t AutoIncCounter() const { return autoIncCounter_; }
  void ReportProgress(int percent, TProgressCode code);

  // Used by TField: the field's value in the record the getters act on
  // (null without one).
  FieldValue ReadFieldValue(const TField& field) const;
  bool IsFieldNull(const TField& field) const;
  void StoreFieldValue(const TField& field, const FieldValue& value);

 protected:
  // Steps run before a closed table opens and before an open table closes;
  // subclasses extend them (the table's own step fires BeforeOpen, or
  // cancels a pending change and fires BeforeClose). Neither runs while the
  // table is being destroyed. A before-open step may open the table itself
  // (by loading it); the opening then does not run a second time.
  virtual void DoBeforeOpen();
  virtual void DoBeforeClose();
  void Notification(TComponent* removed) override;

 private:
  const TStoredValue* FieldCell(const TField& field) const;
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  void SetCursor(size_t position);
  TTableRecord* CurrentRecord() const;
  std::vector<const TField*> ResolveIndexFields(const std::string& fields) const;
  struct IndexKey {
    std::vector<const TField*> fields;  // empty: storage order
    bool descending = false;
    bool caseInsensitive = false;
  };
  IndexKey CurrentIndexKey() const;
  static bool KeyLess(const IndexKey& key, const TTableRecord* a, const TTableRecord* b);

  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TIndexDef> indexDefs_;
  std::string indexName_;
  std::string indexFieldNames_;

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<std::unique_ptr<TTableRecord>> records_;
  int32_t nextRecordNo_ = 0;
  int32_t nextUniqueID_ = 0;
  int deletedCount_ = 0;
  int64_t autoIncCounter_ = 0;

  std::vector<TTableRecord*> order_;
  bool orderValid_ = false;
  bool indexesBuilt_ = true;  // false between ClearIndexes and RebuildIndexesFromDefs
  size_t cursor_ = 0;         // position in order_
  bool eof_ = true;
  bool bof_ = true;

  std::unique_ptr<TTableRecord> buffer_;  // the row being appended or edited
  TTableRecord* override_ = nullptr;
  TMemTable* attachedTo_ = nullptr;
};

}  // namespace projectdb
