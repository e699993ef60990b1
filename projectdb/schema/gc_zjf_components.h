#pragma once
// The table components of the GC ZJF data module, in the order the module
// creates them.
#include <span>

#include "schema/schema_rows.h"

namespace projectdb {

// mtZJF, stZJF, mtGLJHZ, stGLJHZ, stGCKK, mtGCKK, stModules, mtFBFX, st_FBFX4.
std::span<const SchemaComponent> GcZjfComponents();

}  // namespace projectdb
