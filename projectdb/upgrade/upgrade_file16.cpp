#include "upgrade/upgrade_file16.h"

namespace projectdb {

// Placeholder until the upgrade lands: every call is refused.
bool UpgradeFile16(std::string_view, std::string_view, std::string_view) { return false; }

}  // namespace projectdb
