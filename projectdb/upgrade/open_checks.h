#pragma once
// What must hold of an opened project file before an upgrade writes
// anything: a sound archive, a readable profile, readable members wherever
// a step stores over them, and source tables that fit their targets.
#include <string>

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
void CheckOpenedFile(TdmGcZjf& module, const TUpgradeSteps& steps, const std::string& fileName,
                     bool emptyFile);

}  // namespace projectdb
