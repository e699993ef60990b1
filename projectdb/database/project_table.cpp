/*
 * Links a project table to its database. Setting the database moves the registration, and the open
 * and close hooks load or save through the database only while it is idle. A free notification
 * from the database drops the pointer without unregistering.
 */
#include "database/project_table.h"

#include "common/gbk_text.h"
#include "database/database.h"

namespace projectdb {

TBexoMemTable::~TBexoMemTable() {
  SetDatabase(nullptr);
}

void TBexoMemTable::SetDatabase(TBexoDatabase* database) {
  // Same database: no unregister and re-register, so the registry line keeps the key it was made
  // with.
  if (database == database_) return;
  if (database_ != nullptr) database_->UnregisterTable(*this);
  SetReference(database_, database);
  if (database_ != nullptr) database_->RegisterTable(*this);
}

const std::string& TBexoMemTable::TableName() {
  // Each fallback is stored, so a later change to PersistentFile or Name does not change the table
  // name.
  if (TrimControl(tableName_).empty()) tableName_ = PersistentFile;
  if (TrimControl(tableName_).empty()) tableName_ = Name;
  return tableName_;
}

void TBexoMemTable::SetTableName(const std::string& name) {
  if (name != tableName_) tableName_ = name;
}

void TBexoMemTable::SetLoadOnOpen(bool value) {
  if (value == loadOnOpen_) return;
  loadOnOpen_ = value;
  // Skipped while the database is opening or busy, so no table loads in the middle of that
  // operation.
  if (loadOnOpen_ && Active() && DatabaseIdle()) database_->LoadTable(*this);
}

bool TBexoMemTable::DatabaseIdle() const {
  return database_ != nullptr && !database_->IsOpening() && !database_->IsBusy();
}

void TBexoMemTable::DoBeforeOpen() {
  TMemTable::DoBeforeOpen();
  if (loadOnOpen_ && DatabaseIdle()) database_->LoadTable(*this);
}

void TBexoMemTable::DoBeforeClose() {
  // The save runs before the base close, while the table's rows are still there to store.
  if (SaveBeforeClose && DatabaseIdle()) database_->SaveTable(*this);
  TMemTable::DoBeforeClose();
}

void TBexoMemTable::Notification(TComponent* removed) {
  TMemTable::Notification(removed);
  // The database and its registry are going away: nothing to unregister.
  if (removed == database_) database_ = nullptr;
}

}  // namespace projectdb
