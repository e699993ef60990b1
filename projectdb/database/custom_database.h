#pragma once
// `TBexoCustomDatabase`: binds a project file (an archive holding one table
// stream per table and "PROFILE.INI") to in-memory tables. It carries the
// properties, the file-level operations (open all, save all, single tables,
// the profile, renaming), the name check, the overwrite rule and the
// auto-backup. The six table operations that touch the archive are
// `TBexoDatabase`'s.
//
// Names of files (DatabaseName, BackupDir) and of members (DataPath, table
// names) are GBK text. Member names keep "\" as their folder separator, and
// are told apart as the archive writer tells them apart (MemberKey): ASCII
// letters folded, in the folder as in the file name.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/component.h"
#include "database/member_outcome.h"
#include "database/project_archive.h"
#include "ini/mem_ini.h"
#include "stream/stream_format.h"
#include "table/mem_table.h"

namespace projectdb {

enum class tOverWriteChoices { Always, Prompt, Never };

class TBexoCustomDatabase : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TBexoCustomDatabase& sender)>;
  using TOnOpenProgressEvent = std::function<void(int32_t aMax, int32_t aPosition)>;

  static constexpr std::string_view kDefaultExtension = ".Bexof";
  static constexpr std::string_view kDefaultBackupExtension = ".Bexobk";
  static constexpr int32_t kDefaultAutoBackupTime = 10;  // minutes
  static constexpr int32_t kMillisecondsPerMinute = 60000;
  // The extensions are short strings of the parent's class library.
  static constexpr size_t kShortStringLength = 255;
  // The profile's member, in the data path like the tables.
  static constexpr std::string_view kProfileMember = "PROFILE.INI";
  // A profile is a few lines of text. A member that declares more bytes
  // than this is no profile: it counts as unreadable and is never
  // extracted, so its size never decides how much memory an open takes.
  static constexpr uint32_t kProfileSizeCeiling = uint32_t{64} << 20;
  // A real profile holds a few hundred sections and lines; each costs the
  // INI object an entry of up to about two hundred bytes, however short its
  // line, so the bytes under the size ceiling could make gigabytes of
  // entries. A profile whose parse would keep more than this is no profile
  // either: it counts as unreadable and is never parsed. This many empty
  // sections take about 12 MiB.
  static constexpr size_t kProfileLineCeiling = 65536;
  // A table member that declares more bytes than this is never extracted:
  // it counts as unreadable, whatever a file's compression makes of a few
  // bytes. A table in memory takes at most about 24 bytes per byte of its
  // member (a row of null values is its costliest shape), so this also
  // bounds what one table can take. 1,000,000 real rows of the largest
  // table take about two thirds of it.
  static constexpr uint32_t kTableMemberSizeCeiling = uint32_t{1} << 30;

  TBexoCustomDatabase();
  ~TBexoCustomDatabase() override;

  // ---- properties ----
  // What a save-as with CheckTarget does when the target is another
  // existing file: store over it, ask (Yes/No, No by default), or refuse.
  tOverWriteChoices OverwriteTarget = tOverWriteChoices::Always;
  // Held only.
  const std::string& DefaultExtension() const { return defaultExtension_; }
  void SetDefaultExtension(std::string_view value);
  const std::string& BackupExtension() const { return backupExtension_; }
  void SetBackupExtension(std::string_view value);
  bool DeleteDataBackupOnSave = false;
  TMemTable::TOnProgress OnProgress;
  // Fired for each archive entry of the data path while a project file is
  // opened: the last entry index and the entry's index.
  TOnOpenProgressEvent OnOpenProgress;

  // The project file. Changing it deletes the current backup copy.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value);
  // Folder of every member inside the archive: empty, or ending in "\",
  // held as the archive lists its members (DataPathForm: "/" is a separator
  // too, a leading one names the root). Members of a data path that does
  // not hold (DataPathHolds) are never stored: each store fails.
  const std::string& DataPath() const { return dataPath_; }
  void SetDataPath(std::string_view value);
  // The format every table is saved and loaded through; dropped when it is
  // destroyed.
  TCustomStreamFormat* MemDataFormat() const { return memDataFormat_; }
  void SetMemDataFormat(TCustomStreamFormat* format);
  // The password of enciphered members. It is never logged or shown, and
  // nothing reads it back.
  void SetArchivePassword(std::string password) { archivePassword_ = std::move(password); }
  // Whether a store into a project file that is not there fails, rather
  // than make a new archive holding only what it stores. For a caller that
  // opened the file and works on it: a file that went meanwhile would
  // otherwise come back with every other member lost.
  bool StoresNeedTheFile() const { return storesNeedTheFile_; }
  void SetStoresNeedTheFile(bool value) { storesNeedTheFile_ = value; }

  bool AutoBackup() const { return autoBackup_; }
  void SetAutoBackup(bool value);
  // Minutes between two backups, always above 0; 0 or less switches the
  // auto-backup off and keeps the period.
  int32_t AutoBackupTime() const { return autoBackupTime_; }
  void SetAutoBackupTime(int32_t minutes);
  // Folder of the backup copy, a plain prefix (it ends in "/" itself).
  const std::string& BackupDir() const { return backupDir_; }
  void SetBackupDir(const std::string& value);

  TNotifyEvent AfterSave, BeforeSave, AfterLoad, BeforeLoad, AfterBackup, BeforeBackup;

  // ---- operations ----
  // Opens DatabaseName and loads every registered table and the profile;
  // true when at least one registered table's member was there.
  bool LoadDatabase();
  // The open behind LoadDatabase: -1 when the name check refuses the file or
  // the archive cannot be opened, else the number of registered tables whose
  // member was there. LastOpenReport tells what became of each member.
  int32_t OpenArchiveFile(const std::string& fileName);
  // Loads one table (a project table under its TableName, another table
  // under its component name) from its member of DatabaseName. True when it
  // was loaded, or when the member is absent (the table then has no rows);
  // false when the name check refuses DatabaseName or the member could not
  // be read (the table as it was) or loaded (as the failed load left it).
  // EReadFileError when the archive cannot be opened.
  bool LoadTable(TMemTable& table, TMemberOutcome* outcome = nullptr);
  // Stores every registered table and the profile into fileName, the
  // password by its extension: -1 when refused, else the number of tables
  // stored. CheckTarget: the overwrite rule and the name check apply, and
  // fileName becomes DatabaseName.
  int32_t SaveDatabaseAs(std::string fileName, bool checkTarget);
  // The same without any password.
  int32_t SaveDatabaseAsPlain(std::string fileName, bool checkTarget);
  bool SaveDatabase();
  bool SaveDatabasePlain();
  // Stores an open table under its own name, the password by DatabaseName's
  // extension; false for a closed table or a failed store.
  bool SaveTable(TMemTable& table);
  // Stores a table under the member name `name` with the password; the
  // table must be open.
  bool SaveTableProtected(const std::string& name, TMemTable& table);
  // Stores any table under the member name `name`, password by extension.
  bool SaveDataSetAs(const std::string& name, TMemTable& dataSet);
  // Store the profile alone (by extension / with the password).
  void WriteProfile();
  void WriteProfileProtected();
  // Gives the later member `path` + `oldName` (ASCII letters compared
  // without case) the file name `newName`. True when done or when no such
  // member exists (nothing is written); false, and nothing written, when
  // another member of that folder already has the name `newName`.
  // ESaveTableError for a file that must not be rewritten.
  bool RenameMember(const std::string& oldName, const std::string& path, const std::string& newName);

  // The profile as its parse holds it.
  std::string GetProfileText() const { return profile_.GetIniText(); }
  // The profile's text becomes `text`, and the bytes it is stored as, for
  // as long as what is changed in it is changed through SetProfileValue.
  void SetProfileText(std::string_view text);
  // Sets one value of the profile by editing its bytes where they stand
  // (TBexoMemIni::WithValue): every other byte is stored back as it was.
  // EProfileNotKept when the value cannot be written so (a line break in
  // it, or blanks at its ends that a parse would trim); nothing changes.
  void SetProfileValue(const std::string& section, const std::string& key, const std::string& value);
  // Changes made here directly are stored as the profile's parse produces
  // them; that is refused (EProfileNotKept) when the bytes the profile was
  // given hold more than their parse would produce (comments, blank lines,
  // blanks around "="), rather than lose those bytes.
  TBexoMemIni& Profile() { return profile_; }
  const TOpenReport& LastOpenReport() const { return openReport_; }

  // Set while a project file or a single table is read, and while a save
  // writes the archive; the project tables' hooks do nothing then.
  bool IsOpening() const { return opening_; }
  bool IsBusy() const { return busy_; }

  // ---- auto-backup ----
  // The backup timer exists while AutoBackup is on; its owner calls
  // BackupTimerFired every BackupTimerInterval milliseconds (0: no timer).
  int64_t BackupTimerInterval() const {
    return autoBackup_ ? int64_t{autoBackupTime_} * kMillisecondsPerMinute : 0;
  }
  void BackupTimerFired();
  // Writes the whole database to BackupDir + the backup file name, unless a
  // save is running or that path is the project file itself.
  void DoAutoBackup();
  // The backup copy's file name inside BackupDir.
  const std::string& BackupFileName() const { return backupFileName_; }

 protected:
  // The six operations on the archive (`TBexoDatabase` gives them bodies).
  virtual int32_t ReadAllTables(const std::string& fileName) = 0;
  virtual TMemberOutcome ReadTable(const std::string& name, TMemTable& table) = 0;
  virtual int32_t WriteAllTables(const std::string& fileName) = 0;
  virtual int32_t WriteAllTablesPlain(const std::string& fileName) = 0;
  virtual bool WriteTable(const std::string& name, TMemTable& dataSet) = 0;
  virtual bool WriteTableProtected(const std::string& name, TMemTable& dataSet) = 0;

  void Notification(TComponent* removed) override;
  // The profile's text as it is stored, into `into`. EProfileBeyondCeiling
  // when an open would refuse it (more than kProfileSizeCeiling bytes, or
  // more than kProfileLineCeiling sections and lines), whatever made it
  // grow: no such profile is ever stored.
  // The bytes the profile was given are stored as they are while the
  // profile is what they parse to.
  void ProfileBytes(datamend::TMemoryStream& into) const;
  // Stores the profile text as its member of the data path.
  void StoreProfile(TProjectArchive& archive);
  const std::string& ArchivePassword() const { return archivePassword_; }
  // What a store does with a project file that is not there.
  TMissingFile MissingFile() const { return storesNeedTheFile_ ? TMissingFile::Refused : TMissingFile::Made; }
  TOpenReport& OpenReport() { return openReport_; }

 private:
  int32_t SaveAll(std::string fileName, bool checkTarget, bool plain);
  // False when the overwrite rule or the name check refuses fileName.
  bool TargetAccepted(const std::string& fileName);
  void WriteProfileWith(bool protectedAlways);
  // What the profile's parse produces, for a profile changed directly;
  // EProfileNotKept when its bytes hold more than that.
  std::string ProducedProfile() const;
  // Deletes the backup copy while AutoBackup is on, but never the project
  // file itself nor `alsoKeep`.
  void DeleteBackupFile(std::string_view alsoKeep = {});
  std::string BackupPath() const { return backupDir_ + backupFileName_; }

  std::string defaultExtension_{kDefaultExtension};
  std::string backupExtension_{kDefaultBackupExtension};
  std::string databaseName_;
  std::string dataPath_;
  TCustomStreamFormat* memDataFormat_ = nullptr;
  std::string archivePassword_;
  bool autoBackup_ = false;
  int32_t autoBackupTime_ = kDefaultAutoBackupTime;
  std::string backupDir_;
  std::string backupFileName_;

  TBexoMemIni profile_;
  // The bytes the profile was last given (SetProfileText, SetProfileValue):
  // what is stored while profile_ is their parse, that is while its count
  // of changes is still profileSourceChanges_.
  std::string profileSource_;
  uint64_t profileSourceChanges_ = 0;
  TOpenReport openReport_;
  // Held while a whole project file is read or written. The archive code
  // lets the caller's messages run during long operations, so the thread
  // that holds it may come back in (from a timer tick).
  std::recursive_mutex lock_;
  bool opening_ = false;
  bool busy_ = false;
  bool storesNeedTheFile_ = false;
};

}  // namespace projectdb
