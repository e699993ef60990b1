#include "upgrade/upgrade_database.h"

#include <optional>
#include <string>

#include "common/gbk_text.h"
#include "database/file_name_check.h"
#include "schema/gc_zjf_module.h"
#include "support/exceptions.h"
#include "upgrade/backup_copy.h"
#include "upgrade/calling_program.h"
#include "upgrade/open_checks.h"
#include "upgrade/project_file_name.h"
#include "upgrade/upgrade_errors.h"
#include "upgrade/version_steps.h"
#include "upgrade/work_copy.h"

namespace projectdb {
namespace {

// Where the profile records the file's format version.
constexpr const char* kVersionSection = "FILEINFO";
constexpr const char* kVersionKey = "VERSION";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Lets the exception being handled go on, naming the project file where it
// named the working copy. The archive code names files by their file-system
// paths (UTF-8); its message is then put in GBK like every other.
[[noreturn]] void RethrowNamingTheProjectFile(const TWorkCopy& work, const std::string& fileName) {
  try {
    throw;
  } catch (const datamend::Exception& e) {
    const std::string text = Utf8ToGbk(ReplaceAll(e.what(), work.Path(), work.OriginalPath()));
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  } catch (const std::exception& e) {
    const std::string text = ReplaceAll(e.what(), work.Name(), fileName);
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  }
}

}  // namespace

void UpgradeDatabase(const TUpgradeSteps& steps, std::string_view newVersion, std::string_view fileSpec) {
  TdmGcZjf module;
  const TFileSpec spec = SplitFileSpec(fileSpec);
  if (!FileNameAccepted(spec.FileName)) throw TUpgradeRefusal("project file name refused", spec.FileName);
  TWorkCopy work(spec.FileName);
  try {
    module.SetModuleDatabaseName(work.Name());
    if (spec.DataPath) module.SetModuleDataPath(*spec.DataPath);
    module.Reopen();
    CheckOpenedFile(module, steps, spec.FileName, work.OriginalSize() == 0);

    RunVersionSteps(module, steps);
    module.GetProfileIni().SetValue(kVersionSection, kVersionKey, std::string(newVersion));
    module.BexoDB().WriteProfile();

    // The backup holds the upgraded file before it is enciphered; it
    // replaces an older copy only once the upgrade has completed.
    std::optional<TPendingBackup> backup;
    if (const auto folder = CallingProgramFolder()) {
      backup.emplace(*folder, spec.FileName, work.Path(), work.OriginalMode());
    }
    if (const auto extension = ProtectedExtensionFor(spec.FileName)) {
      EncipherFbfxMembers(module);
      module.BexoDB().WriteProfileProtected();
      work.MoveToFreeName([&](uint64_t n) { return ProtectedKindName(spec.FileName, *extension, n); });
    } else {
      work.ReplaceOriginal();
    }
    if (backup) backup->Commit();
  } catch (...) {
    RethrowNamingTheProjectFile(work, spec.FileName);
  }
}

}  // namespace projectdb
