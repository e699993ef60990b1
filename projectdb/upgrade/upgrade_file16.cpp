#include "upgrade/upgrade_file16.h"

#include "support/ascii_text.h"
#include "support/working_process.h"
#include "upgrade/upgrade_database.h"
#include "upgrade/upgrade_errors.h"
#include "upgrade/upgrade_keys.h"

namespace projectdb {
namespace {

// Set while this thread runs an upgrade. A call that comes back in on the
// same thread (from a message the archive code lets run) is refused rather
// than left waiting for itself.
thread_local bool upgradeRunning __attribute__((tls_model("initial-exec"))) = false;

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

void CheckArguments(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec) {
  // A NUL would end the text early in the file system or the profile.
  if (HoldsNul(newVersion)) throw TUpgradeRefusal("text holds a NUL byte", "NewVersion");
  if (HoldsNul(oldVersion)) throw TUpgradeRefusal("text holds a NUL byte", "OldVersion");
  if (HoldsNul(fileSpec)) throw TUpgradeRefusal("text holds a NUL byte", "FileSpec");
  // NewVersion becomes one line of the profile; a line break would add more.
  if (newVersion.find_first_of("\r\n") != std::string_view::npos) {
    throw TUpgradeRefusal("new version holds a line break", "NewVersion");
  }
  // A reader of the profile trims blanks and control bytes from a value's
  // ends: the file would name another version than the one recorded.
  if (!newVersion.empty() && datamend::TrimBlanks(newVersion).size() != newVersion.size()) {
    throw TUpgradeRefusal("new version has blanks at its ends", "NewVersion");
  }
  // The next upgrade weighs the recorded version by its key: one it could
  // not read would leave the file refused by every later call.
  if (!HasVersionKey(newVersion))
    throw TUpgradeRefusal("new version does not begin with two digits", "NewVersion");
}

}  // namespace

bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec,
                   std::string& refusal) {
  // The upgrade is this process's: a child that returns into it makes no
  // file-system call of it.
  const datamend::TProcessWork work;
  refusal.clear();
  try {
    CheckArguments(newVersion, oldVersion, fileSpec);
    const auto steps = StepsFor(oldVersion);
    if (!steps) throw TUpgradeRefusal("old version cannot be upgraded", std::string(oldVersion));
    if (upgradeRunning) throw TUpgradeRefusal("an upgrade is running on this thread", std::string(fileSpec));
    upgradeRunning = true;
    struct Running {
      ~Running() { upgradeRunning = false; }
    } running;
    UpgradeDatabase(*steps, oldVersion, newVersion, fileSpec);
    return true;
  } catch (const TUpgradeRefusal& r) {
    refusal = r.what();
    return false;
  }
}

bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec) {
  std::string refusal;
  return UpgradeFile16(newVersion, oldVersion, fileSpec, refusal);
}

}  // namespace projectdb
