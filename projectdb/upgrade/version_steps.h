#pragma once
// The steps that bring a project file's tables to the current version, and
// the re-storing of the FBFX members with the archive password, all on the
// tables of one open TdmGcZjf. Each store rewrites the file at once.
#include "schema/gc_zjf_module.h"
#include "upgrade/upgrade_keys.h"

namespace projectdb {

// Runs `steps` in order. A conversion whose source member is absent or
// cannot be read stores nothing; a converted table that cannot be stored
// raises ESaveTableError.
void RunVersionSteps(TdmGcZjf& module, const TUpgradeSteps& steps);

// Re-stores "mst_FBFX4" and "qst_FBFX4", when they hold rows, enciphered
// with the archive password. A member enciphered already stays as it is;
// one that is there but cannot be read raises EReadFileError, and one
// that cannot be stored ESaveTableError.
void EncipherFbfxMembers(TdmGcZjf& module);

}  // namespace projectdb
