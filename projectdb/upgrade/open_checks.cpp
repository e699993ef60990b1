#include "upgrade/open_checks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "database/database_errors.h"
#include "support/ascii_text.h"
#include "upgrade/upgrade_errors.h"
#include "upgrade/version_keys.h"

namespace projectdb {
namespace {

// The registered tables whose members the steps store over.
std::vector<TBexoMemTable*> StoredOver(TdmGcZjf& m, const TUpgradeSteps& steps) {
  std::vector<TBexoMemTable*> tables;
  if (steps.ConvertZjf) tables.push_back(&m.stZJF());
  if (steps.ConvertGljhz) tables.push_back(&m.stGLJHZ());
  if (steps.ConvertGckk) tables.push_back(&m.stGCKK());
  return tables;
}

size_t CountNamed(const TStrings& names, const char* name) {
  return static_cast<size_t>(std::count_if(names.begin(), names.end(), [&](const std::string& each) {
    return datamend::SameTextAscii(each, name);
  }));
}

// Whether the profile names its version in one place only: one [FILEINFO]
// section, with at most one VERSION line.
bool OneVersionPlace(TBexoMemIni& profile) {
  TStrings names;
  profile.ListSections(names);
  if (CountNamed(names, kVersionSection) > 1) return false;
  profile.ListKeys(kVersionSection, names);
  return CountNamed(names, kVersionKey) <= 1;
}

// The VERSION value of [FILEINFO], when the profile has such a line.
std::optional<std::string> NamedVersion(TBexoMemIni& profile) {
  TStrings names;
  profile.ListKeys(kVersionSection, names);
  if (CountNamed(names, kVersionKey) == 0) return std::nullopt;
  return profile.GetValue(kVersionSection, kVersionKey, "");
}

bool ReadFailed(TMemberOutcome outcome) {
  return outcome == TMemberOutcome::Unreadable || outcome == TMemberOutcome::LoadFailed;
}

// The copy by position gives field i of `target` the value of field i of
// `source`; it would fail at the first position `target` does not have.
void CheckFits(TMemTable& source, TMemTable& target) {
  if (source.FieldCount() > target.FieldCount()) {
    throw EDatabaseError("List index out of bounds (" + std::to_string(target.FieldCount()) + ")");
  }
}

}  // namespace

void CheckOpenedFile(TdmGcZjf& module, const TUpgradeSteps& steps, std::string_view oldVersion,
                     const std::string& fileName, bool emptyFile) {
  TBexoDatabase& db = module.BexoDB();
  const TOpenReport& report = db.LastOpenReport();
  if (report.Archive != TArchiveState::Sound || emptyFile) throw EReadFileError(fileName);
  if (report.Profile == TMemberOutcome::Unreadable) throw EReadFileError(fileName);
  TBexoMemIni& profile = module.GetProfileIni();
  if (!OneVersionPlace(profile)) throw EReadFileError(fileName);
  if (const std::optional<std::string> fileVersion = NamedVersion(profile)) {
    // A version without a key cannot be weighed against OldVersion's: the
    // file may have had its steps already.
    if (!HasVersionKey(*fileVersion))
      throw TUpgradeRefusal("project file names an unreadable version", fileName);
    if (KeyIsLater(*fileVersion, oldVersion))
      throw TUpgradeRefusal("project file is of a later version", fileName);
  }
  for (TBexoMemTable* table : StoredOver(module, steps)) {
    if (ReadFailed(db.OpenOutcome(*table))) throw EReadFileError(fileName);
  }
  // The open loaded each source from the member the conversion reloads.
  if (steps.ConvertZjf) CheckFits(module.stZJF(), module.mtZJF());
  if (steps.ConvertGljhz) CheckFits(module.mtGLJHZ(), module.stGLJHZ());
}

}  // namespace projectdb
