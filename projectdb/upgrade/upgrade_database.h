#pragma once
// The body of one upgrade: the project file named by a FileSpec is copied,
// opened through a TdmGcZjf, checked, brought to the new version, given its
// new VERSION, backed up, converted to the protected kind when it is a
// ".VOZ" or ".VOD" file, and put in place. Nothing reaches the project file
// before every step has succeeded.
#include <string_view>

#include "upgrade/upgrade_keys.h"

namespace projectdb {

// Raises TUpgradeRefusal when the file may not be touched (its name is
// refused, it does not exist, is no regular file or may not be written), its
// profile names a version of a later key than `oldVersion`, or its upgraded
// profile would be one that no open reads (past a ceiling of the project
// database);
// any other exception is a failure, its message in GBK naming the project
// file. Another upgrade of the same file, in any process, is waited for.
void UpgradeDatabase(const TUpgradeSteps& steps, std::string_view oldVersion, std::string_view newVersion,
                     std::string_view fileSpec);

}  // namespace projectdb
