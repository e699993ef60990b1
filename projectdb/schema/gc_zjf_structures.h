#pragma once
// The field structures of the project tables of the GC ZJF data module: one
// table of field rows each.
#include "schema/schema_rows.h"

namespace projectdb {

// 17 fields, for mtZJF and stZJF (which stores yyfw with 60 bytes, not 80).
extern const SchemaStructure kZjfStructure;
// 37 fields, for mtGLJHZ and stGLJHZ. Only the first 26 are field
// definitions; 27 to 37 (jss and aa to jj) exist as field objects of stGLJHZ.
extern const SchemaStructure kGljhzStructure;
inline constexpr size_t kGljhzDefinedFieldCount = 26;
// 9 fields, for stGCKK and mtGCKK.
extern const SchemaStructure kGckkStructure;
// 6 fields, for stModules.
extern const SchemaStructure kModulesStructure;
// 71 fields, for mtFBFX and st_FBFX4.
extern const SchemaStructure kFbfxStructure;

}  // namespace projectdb
