#include "upgrade/upgrade_database.h"

#include <optional>
#include <string>

#include "database/data_path.h"
#include "database/database_errors.h"
#include "database/file_name_check.h"
#include "schema/gc_zjf_module.h"
#include "support/working_process.h"
#include "upgrade/backup_copy.h"
#include "upgrade/failure_text.h"
#include "upgrade/open_checks.h"
#include "upgrade/project_file_name.h"
#include "upgrade/upgrade_errors.h"
#include "upgrade/version_keys.h"
#include "upgrade/version_steps.h"
#include "upgrade/work_copy.h"

namespace projectdb {
namespace {}  // namespace

void UpgradeDatabase(const TUpgradeSteps& steps, std::string_view oldVersion, std::string_view newVersion,
                     std::string_view fileSpec) {
  const TFileSpec parts = SplitFileSpec(fileSpec);
  if (!FileNameAccepted(parts.FileName)) throw TUpgradeRefusal("project file name refused", parts.FileName);
  // A data path whose members the archive would list in another folder is
  // refused before anything is written: the open would never find what the
  // upgrade stores, and every store would add another copy.
  if (parts.DataPath && !DataPathHolds(DataPathForm(*parts.DataPath))) {
    throw TUpgradeRefusal("data path refused", *parts.DataPath);
  }
  const auto file = TProjectFileName::Of(parts.FileName);
  if (!file) throw TUpgradeRefusal("file name has no file-system form", parts.FileName);
  const bool converts = file->ProtectedExtension().has_value();
  TWorkCopy work(*file, converts ? TWorkCopy::TPlacing::MoveAway : TWorkCopy::TPlacing::Replace);
  TBackupFolder backupFolder;
  backupFolder.RemoveLeftovers();

  // One upgrade works at a time in the process. The lock is taken only
  // once the project file's lock is held, so a call that waits for another
  // holder of its file holds back no call on another file.
  const datamend::TOneWorkAtATime working;
  TdmGcZjf module;
  try {
    module.SetModuleDatabaseName(work.Name());
    // The copy is there from the start: one that went meanwhile fails the
    // upgrade, rather than come back holding only what a step stored.
    module.BexoDB().SetStoresNeedTheFile(true);
    if (parts.DataPath) module.SetModuleDataPath(*parts.DataPath);
    module.Reopen();
    CheckOpenedFile(module, steps, oldVersion, file->Name(), work.OriginalSize() == 0);

    RunVersionSteps(module, steps);
    module.BexoDB().SetProfileValue(kVersionSection, kVersionKey, std::string(newVersion));
    module.BexoDB().WriteProfile();

    // The backup holds the upgraded file before it is enciphered; it
    // replaces an older copy only once the upgrade has completed.
    TPendingBackup backup(backupFolder, file->BasePath(), work.OpenCopy());
    if (converts) {
      EncipherFbfxMembers(module);
      module.BexoDB().WriteProfileProtected();
      work.MoveToFreeName();
    } else {
      work.ReplaceOriginal();
    }
    backup.Commit();
  } catch (const EProfileBeyondCeiling&) {
    // What the steps add (VERSION, and [FILEINFO] when it is missing) would
    // make the profile one that no later upgrade reads. Only the copy was
    // written.
    throw TUpgradeRefusal("upgraded profile would pass the profile ceilings", file->Name());
  } catch (...) {
    RethrowNamingTheProjectFile(work.WorkingNames());
  }
}

}  // namespace projectdb
