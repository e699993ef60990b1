#include "database/custom_database.h"

#include <unistd.h>

#include <optional>

#include "common/flag_scope.h"
#include "common/gbk_text.h"
#include "database/data_path.h"
#include "database/database_errors.h"
#include "database/file_name_check.h"
#include "database/file_paths.h"
#include "database/project_archive.h"
#include "database/project_table.h"
#include "database/stream_text.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// The password of the enciphered members of project files.
constexpr const char* kArchivePassword = "hxwpnd$]?*5816";

// The overwrite question (GBK): the file name, then " 已经存在, 覆盖吗?",
// with the caption "注意".
constexpr const char* kOverwriteQuestion =
    "\x20\xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA\x2C\x20\xB8\xB2\xB8\xC7\xC2\xF0\x3F";
constexpr const char* kOverwriteCaption = "\xD7\xA2\xD2\xE2";

// The extension rule: at most a short string, and it must begin with ".".
std::string ExtensionValue(std::string_view value, std::string_view fallback) {
  std::string stored(value.substr(0, GbkPrefixLength(value, TBexoCustomDatabase::kShortStringLength)));
  if (TrimControl(stored).empty() || stored.front() != '.') return std::string(fallback);
  return stored;
}

// The name a single table is stored under.
std::string MemberNameOf(TMemTable& table) {
  if (auto* projectTable = dynamic_cast<TBexoMemTable*>(&table)) return projectTable->TableName();
  return table.Name;
}

}  // namespace

TBexoCustomDatabase::TBexoCustomDatabase() : archivePassword_(kArchivePassword) {}

TBexoCustomDatabase::~TBexoCustomDatabase() {
  try {
    DeleteBackupFile();
  } catch (const std::exception&) {
    // The copy stays, as after a run that ended abnormally.
  }
}

// ---- properties ----

void TBexoCustomDatabase::SetDefaultExtension(std::string_view value) {
  defaultExtension_ = ExtensionValue(value, kDefaultExtension);
}

void TBexoCustomDatabase::SetBackupExtension(std::string_view value) {
  backupExtension_ = ExtensionValue(value, kDefaultBackupExtension);
}

void TBexoCustomDatabase::SetDatabaseName(const std::string& value) {
  if (value == databaseName_) return;
  DeleteBackupFile(value);
  backupFileName_ = BackupFileNameOf(value);
  databaseName_ = value;
}

void TBexoCustomDatabase::SetDataPath(std::string_view value) {
  dataPath_ = DataPathForm(value);
}

void TBexoCustomDatabase::SetMemDataFormat(TCustomStreamFormat* format) {
  SetReference(memDataFormat_, format);
}

void TBexoCustomDatabase::Notification(TComponent* removed) {
  TComponent::Notification(removed);
  if (removed == memDataFormat_) memDataFormat_ = nullptr;
}

void TBexoCustomDatabase::SetAutoBackup(bool value) {
  if (value == autoBackup_) return;
  if (!value) DeleteBackupFile();  // while AutoBackup still reads true
  autoBackup_ = value;
}

void TBexoCustomDatabase::SetAutoBackupTime(int32_t minutes) {
  if (minutes > 0) {
    autoBackupTime_ = minutes;
  } else {
    SetAutoBackup(false);
  }
}

void TBexoCustomDatabase::SetBackupDir(const std::string& value) {
  if (value == backupDir_) return;
  DeleteBackupFile();
  backupDir_ = value;
}

// ---- opening ----

bool TBexoCustomDatabase::LoadDatabase() {
  if (BeforeLoad) BeforeLoad(*this);
  const int32_t found = OpenArchiveFile(databaseName_);
  if (AfterLoad) AfterLoad(*this);
  return found > 0;
}

int32_t TBexoCustomDatabase::OpenArchiveFile(const std::string& fileName) {
  if (!FileNameAccepted(fileName)) return -1;
  const std::string name = fileName;  // fileName may be DatabaseName itself
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetDatabaseName(name);
  FlagScope opening(opening_);
  return ReadAllTables(databaseName_);
}

bool TBexoCustomDatabase::LoadTable(TMemTable& table, TMemberOutcome* outcome) {
  TMemberOutcome result = TMemberOutcome::NotRead;
  if (FileNameAccepted(databaseName_)) {
    FlagScope opening(opening_);
    result = ReadTable(MemberNameOf(table), table);
  }
  if (outcome != nullptr) *outcome = result;
  return result == TMemberOutcome::Loaded || result == TMemberOutcome::Absent;
}

// ---- saving ----

bool TBexoCustomDatabase::TargetAccepted(const std::string& fileName) {
  if (fileName != databaseName_ && FileExists(fileName)) {
    switch (OverwriteTarget) {
      case tOverWriteChoices::Always:
        break;
      case tOverWriteChoices::Never:
        return false;
      case tOverWriteChoices::Prompt: {
        // Without a message-box hook nobody can answer: nothing is
        // overwritten unattended.
        const auto answer = datamend::ShowMessageBox(fileName + kOverwriteQuestion, kOverwriteCaption,
                                                     datamend::MessageBoxAnswer::No);
        if (answer == datamend::MessageBoxAnswer::No) return false;
        break;
      }
    }
  }
  return FileNameAccepted(fileName);
}

int32_t TBexoCustomDatabase::SaveAll(std::string fileName, bool checkTarget, bool plain) {
  if (checkTarget) {
    if (!TargetAccepted(fileName)) return -1;
    SetDatabaseName(fileName);
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  FlagScope busy(busy_);
  if (BeforeSave) BeforeSave(*this);
  const int32_t stored = plain ? WriteAllTablesPlain(fileName) : WriteAllTables(fileName);
  if (AfterSave) AfterSave(*this);
  return stored;
}

int32_t TBexoCustomDatabase::SaveDatabaseAs(std::string fileName, bool checkTarget) {
  return SaveAll(std::move(fileName), checkTarget, false);
}

int32_t TBexoCustomDatabase::SaveDatabaseAsPlain(std::string fileName, bool checkTarget) {
  return SaveAll(std::move(fileName), checkTarget, true);
}

bool TBexoCustomDatabase::SaveDatabase() {
  return SaveDatabaseAs(databaseName_, true) > 0;
}

bool TBexoCustomDatabase::SaveDatabasePlain() {
  return SaveDatabaseAsPlain(databaseName_, true) > 0;
}

bool TBexoCustomDatabase::SaveTable(TMemTable& table) {
  if (!table.Active()) return false;
  FlagScope busy(busy_);
  return WriteTable(MemberNameOf(table), table);
}

bool TBexoCustomDatabase::SaveTableProtected(const std::string& name, TMemTable& table) {
  FlagScope busy(busy_);
  return WriteTableProtected(name, table);
}

bool TBexoCustomDatabase::SaveDataSetAs(const std::string& name, TMemTable& dataSet) {
  FlagScope busy(busy_);
  return WriteTable(name, dataSet);
}

void TBexoCustomDatabase::WriteProfile() {
  WriteProfileWith(false);
}

void TBexoCustomDatabase::WriteProfileProtected() {
  WriteProfileWith(true);
}

void TBexoCustomDatabase::WriteProfileWith(bool protectedAlways) {
  TProjectArchive archive(databaseName_, protectedAlways ? TPasswordRule::Always : TPasswordRule::ByExtension,
                          archivePassword_, MissingFile());
  StoreProfile(archive);
}

void TBexoCustomDatabase::SetProfileText(std::string_view text) {
  profile_.SetIniText(text);
  profileSource_.assign(text);
  profileSourceChanges_ = profile_.Changes();
}

void TBexoCustomDatabase::SetProfileValue(const std::string& section, const std::string& key,
                                          const std::string& value) {
  // The edit is made to the bytes the profile holds: when it was changed
  // directly since, those changes are what its parse produces.
  if (profileSourceChanges_ != profile_.Changes()) SetProfileText(ProducedProfile());
  std::optional<std::string> edited = TBexoMemIni::WithValue(profileSource_, section, key, value);
  if (!edited) throw EProfileNotKept(std::string(kProfileMember));
  profileSource_ = std::move(*edited);
  profile_.SetIniText(profileSource_);
  profileSourceChanges_ = profile_.Changes();
}

std::string TBexoCustomDatabase::ProducedProfile() const {
  // The profile's own bytes are dropped only where they are exactly what
  // its parse produces, so nothing of them is lost.
  if (TBexoMemIni(profileSource_).GetIniText() != profileSource_) {
    throw EProfileNotKept(std::string(kProfileMember));
  }
  return profile_.GetIniText();
}

void TBexoCustomDatabase::ProfileBytes(datamend::TMemoryStream& into) const {
  std::string produced;
  std::string_view text = profileSource_;
  if (profileSourceChanges_ != profile_.Changes()) {
    produced = ProducedProfile();
    text = produced;
  }
  if (text.size() > kProfileSizeCeiling) throw EProfileBeyondCeiling(std::string(kProfileMember));
  // Its sections and lines are counted as an open counts them, on the bytes
  // an open would read.
  if (TBexoMemIni::HeldLineCount(text) > kProfileLineCeiling) {
    throw EProfileBeyondCeiling(std::string(kProfileMember));
  }
  into.Clear();
  WriteStringToStream(into, text);
}

void TBexoCustomDatabase::StoreProfile(TProjectArchive& archive) {
  datamend::TMemoryStream stream;
  ProfileBytes(stream);
  archive.Store(stream, dataPath_, std::string(kProfileMember));
}

bool TBexoCustomDatabase::RenameMember(const std::string& oldName, const std::string& path,
                                       const std::string& newName) {
  TProjectArchive archive(databaseName_, TPasswordRule::ByExtension, archivePassword_, MissingFile());
  archive.Open();
  archive.CheckRewritable(path + oldName);
  datamend::TBexoPack& pack = archive.Pack();
  const std::string folder = MemberKey(path);
  int32_t target = -1;
  for (int32_t i = pack.EntryCount() - 1; i >= 0 && target < 0; --i) {
    if (MemberKey(pack.EntryDirectory(i)) == folder &&
        MemberKey(pack.EntryFileName(i)) == MemberKey(oldName)) {
      target = i;
    }
  }
  if (target < 0) return true;
  // The writer tells members apart by folder and name with ASCII letters
  // folded (the folder's too): a second member of that name would be a
  // duplicate.
  const std::string wanted = MemberKey(pack.EntryDirectory(target) + newName);
  for (int32_t i = 0; i < pack.EntryCount(); ++i) {
    if (i != target && MemberKey(pack.EntryFullName(i)) == wanted) return false;
  }
  pack.SetEntryFileName(target, newName);
  pack.CommitHeaderChanges();
  return true;
}

// ---- auto-backup ----

void TBexoCustomDatabase::BackupTimerFired() {
  if (autoBackup_) DoAutoBackup();
}

void TBexoCustomDatabase::DoAutoBackup() {
  if (busy_) return;
  const std::string target = BackupPath();
  if (SameFile(target, databaseName_)) return;  // the copy would overwrite the project file
  // The backup is written as if it were the project file, without the
  // setter (no copy is deleted, the backup file name stays).
  struct NameRestore {
    std::string& name;
    std::string saved;
    ~NameRestore() { name = std::move(saved); }
  } restore{databaseName_, databaseName_};
  databaseName_ = target;
  if (BeforeBackup) BeforeBackup(*this);
  SaveDatabaseAs(target, false);
  if (AfterBackup) AfterBackup(*this);
}

void TBexoCustomDatabase::DeleteBackupFile(std::string_view alsoKeep) {
  if (!autoBackup_) return;
  const std::string target = BackupPath();
  if (!FileExists(target) || SameFile(target, databaseName_)) return;
  if (!alsoKeep.empty() && SameFile(target, alsoKeep)) return;
  if (const auto path = FileSystemPathOf(target)) sys::unlink(path->c_str());
}

}  // namespace projectdb
