/*
 * Sets up the module's database and its stream format, and runs the steps for opening and saving.
 * Naming and path calls come first, then the database's load or save. AfterModuleLoad and
 * AfterModuleOpen run after a load, in that order, and BeforeModuleSave runs before a save.
 */
#include "schema/bexo_db_module.h"

#include "schema/bin_format_settings.h"

namespace projectdb {

TdmBexoDB::TdmBexoDB() {
  bexoDB_.OverwriteTarget = tOverWriteChoices::Always;
  bexoDB_.SetDefaultExtension(TBexoCustomDatabase::kDefaultExtension);
  bexoDB_.SetBackupExtension(TBexoCustomDatabase::kDefaultBackupExtension);
  bexoDB_.DeleteDataBackupOnSave = false;
  bexoDB_.SetAutoBackup(false);
  bexoDB_.SetAutoBackupTime(TBexoCustomDatabase::kDefaultAutoBackupTime);
  // The format gets its settings before the database is pointed at it.
  ApplyBinFormatSettings(binFormat_);
  bexoDB_.SetMemDataFormat(&binFormat_);
}

TdmBexoDB::~TdmBexoDB() = default;

void TdmBexoDB::OpenDatabase(const std::string& name, const std::string& path) {
  SetModuleDatabaseName(name);
  SetModuleDataPath(path);
  bexoDB_.LoadDatabase();  // what it found is the caller's to ask the database
  AfterModuleLoad();
  AfterModuleOpen();
}

void TdmBexoDB::Reopen() {
  // Copies: the steps below assign the module's own texts.
  const std::string name = moduleDatabaseName_;
  const std::string path = moduleDataPath_;
  // Reopen goes through OpenDatabase, so both naming steps and both hooks run again.
  OpenDatabase(name, path);
}

void TdmBexoDB::OpenModule(const std::string& name, const std::string& path) {
  OpenDatabase(name, path);
}

bool TdmBexoDB::SaveModule() {
  BeforeModuleSave();
  // The hook runs first, so changes it makes are part of what is saved.
  return bexoDB_.SaveDatabase();
}

bool TdmBexoDB::SaveModulePlain() {
  return bexoDB_.SaveDatabasePlain();
}

void TdmBexoDB::SaveModuleAs(const std::string& name, const std::string& path) {
  SetModuleDatabaseName(name);
  SetModuleDataPath(path);
  SaveModule();
}

void TdmBexoDB::SetModuleDatabaseName(const std::string& name) {
  // Uses std::string equality, so names that differ only in letter case still count as different.
  if (name == bexoDB_.DatabaseName()) return;
  bexoDB_.SetDatabaseName(name);
  // Stores the database's own value, which may differ from `name`.
  moduleDatabaseName_ = bexoDB_.DatabaseName();
}

void TdmBexoDB::SetModuleDataPath(const std::string& path) {
  bexoDB_.SetDataPath(path);
  moduleDataPath_ = path;
}

}  // namespace projectdb
