#pragma once
// What must hold of an opened project file before an upgrade writes
// anything: a sound archive, a readable profile, readable members wherever
// a step stores over them, and source tables that fit their targets.
#include <string>
#include <string_view>

#include "schema/gc_zjf_module.h"
#include "upgrade/upgrade_keys.h"

namespace projectdb {

// After `module` has opened the file (Reopen). Raises EReadFileError
// naming `fileName` when the file is no sound archive (none at all, an
// empty file, one without directory, one whose directory had to be rebuilt,
// a part of a set), when its profile cannot be read, or when a member that
// `steps` would store over is there but cannot be read or loaded; and the
// table engine's "List index out of bounds (%d)" when a conversion's source
// has more fields than its target, so that such a copy never starts.
// A profile with more than one [FILEINFO] section, or more than one VERSION
// line in it, is taken for damage too:
// readers differ on which one names the version. And the refusal "project
// file is of a later version" when the profile's VERSION has a later key
// than `oldVersion`: its steps ran already, and running them again would
// rebuild converted tables from the stale sources they were made of; and
// the refusal "project file names an unreadable version" when VERSION is
// there but does not begin with two ASCII digits, so that nothing says
// whether the file is later than `oldVersion`.
void CheckOpenedFile(TdmGcZjf& module, const TUpgradeSteps& steps, std::string_view oldVersion,
                     const std::string& fileName, bool emptyFile);

}  // namespace projectdb
