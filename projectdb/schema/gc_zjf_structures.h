#pragma once
// The field structures of the project tables of the GC ZJF data module: one
// table of field rows each.
#include "schema/schema_rows.h"

namespace projectdb {

// The field counts are named here, where the data modules' component rows
// can use them at compile time; each is checked against its structure's rows.

// For mtZJF and stZJF (which stores yyfw with 60 bytes, not 80).
extern const SchemaStructure kZjfStructure;
inline constexpr size_t kZjfFieldCount = 17;
// For mtGLJHZ and stGLJHZ. Only the first 26 are field definitions; 27 to
// 37 (jss and aa to jj) exist as field objects of stGLJHZ.
extern const SchemaStructure kGljhzStructure;
inline constexpr size_t kGljhzFieldCount = 37;
inline constexpr size_t kGljhzDefinedFieldCount = 26;
// For stGCKK and mtGCKK.
extern const SchemaStructure kGckkStructure;
inline constexpr size_t kGckkFieldCount = 9;
// For stModules.
extern const SchemaStructure kModulesStructure;
inline constexpr size_t kModulesFieldCount = 6;
// For mtFBFX and st_FBFX4.
extern const SchemaStructure kFbfxStructure;
inline constexpr size_t kFbfxFieldCount = 71;

}  // namespace projectdb
