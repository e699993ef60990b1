#include "upgrade/upgrade_file16.h"

namespace projectdb {

// Placeholder until the upgrade lands: every call is refused.
bool UpgradeFile16(std::string_view, std::string_view, std::string_view, std::string& refusal) {
  refusal = "not built yet";
  return false;
}

bool UpgradeFile16(std::string_view newVersion, std::string_view oldVersion, std::string_view fileSpec) {
  std::string refusal;
  return UpgradeFile16(newVersion, oldVersion, fileSpec, refusal);
}

}  // namespace projectdb
