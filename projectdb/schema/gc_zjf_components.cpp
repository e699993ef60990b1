/*
 * Describes the tables of the GC ZJF data module as constant data that GcZjfComponents returns.
 * Each entry names a component, says whether it is a plain or a project table, gives its shared
 * structure and field counts, and adds index definitions, settings, size overrides or a table it
 * attaches to. Some pairs share one structure: mtZJF and stZJF, mtGLJHZ and stGLJHZ, stGCKK and
 * mtGCKK, mtFBFX and st_FBFX4. The entries are kept in creation order, and st_FBFX4's attachedTo
 * names mtFBFX, which comes earlier in the list.
 */
#include "schema/gc_zjf_components.h"

#include "schema/gc_zjf_structures.h"

namespace projectdb {
namespace {

using enum SchemaTableKind;
using enum TVersioningMode;

// stZJF keeps the older, shorter yyfw; the upgrade widens it by copying into mtZJF.
constexpr SchemaSizeOverride kStZjfSizes[] = {{"yyfw", 60}};

// Each index pairs an index name with its field list; mtGLJHZ and stGLJHZ use this same table.
constexpr SchemaIndex kGljhzIndexes[] = {{"stGLJHZIndexCjbh", "Cjbh"}};
// stGCKK gets two indexes, one on ID and one on YYH.
constexpr SchemaIndex kStGckkIndexes[] = {{"stGCKKIndexIID", "ID"}, {"stGCKKIndexYYH", "YYH"}};
constexpr SchemaIndex kMtGckkIndexes[] = {{"mtGCKKIndexNodetype", "NodeType"}};
constexpr SchemaIndex kMtFbfxIndexes[] = {{"mtFBFXIndexID", "ID"}, {"mtFBFXIndexPid", "Pid"}};
constexpr SchemaIndex kStFbfxIndexes[] = {{"stFBFXIndexID", "ID"}};

// The order is the order of creation, so a component named by attachedTo must come before the one
// that names it.
constexpr SchemaComponent kComponents[] = {
    {.name = "mtZJF",
     .kind = PlainTable,
     .openAfterCreation = true,
     .structure = &kZjfStructure,
     .fieldDefCount = kZjfFieldCount,
     .fieldObjectCount = kZjfFieldCount},
    {.name = "stZJF",
     .kind = ProjectTable,
     .tableName = "st_ZJF4",
     .registered = true,
     .openAfterCreation = true,
     .structure = &kZjfStructure,
     .fieldDefCount = kZjfFieldCount,
     .fieldObjectCount = kZjfFieldCount,
     .sizeOverrides = kStZjfSizes},
    {.name = "mtGLJHZ",
     .kind = ProjectTable,
     .tableName = "st_GLJHZ",
     .registered = true,
     .structure = &kGljhzStructure,
     .fieldDefCount = kGljhzDefinedFieldCount,
     .fieldObjectCount = kGljhzDefinedFieldCount,
     .indexDefs = kGljhzIndexes,
     .settings = {.versioningMode = mtvmAllSinceCheckPoint, .autoCalcFields = false, .progressFlags = {}}},
    {.name = "stGLJHZ",
     .kind = ProjectTable,
     .tableName = "st_GLJHZ_2",
     .registered = true,
     .structure = &kGljhzStructure,
     .fieldDefCount = kGljhzDefinedFieldCount,
     .fieldObjectCount = kGljhzFieldCount,
     .indexDefs = kGljhzIndexes,
     .settings = {.autoCalcFields = false, .progressFlags = {}}},
    {.name = "stGCKK",
     .kind = ProjectTable,
     .tableName = "stGCKK",
     .registered = true,
     .structure = &kGckkStructure,
     .fieldDefCount = kGckkFieldCount,
     .fieldObjectCount = 0,
     .indexDefs = kStGckkIndexes},
    {.name = "mtGCKK",
     .kind = PlainTable,
     .structure = &kGckkStructure,
     .fieldDefCount = kGckkFieldCount,
     .fieldObjectCount = kGckkFieldCount,
     .indexDefs = kMtGckkIndexes,
     .settings = {.indexName = "mtGCKKIndexNodetype",
                  .indexFieldNames = "NodeType",
                  .sortFields = "Level",
                  .versioningMode = mtvmAllSinceCheckPoint}},
    {.name = "stModules",
     .kind = ProjectTable,
     .tableName = "stModules",
     .registered = true,
     .openAfterCreation = true,
     .structure = &kModulesStructure,
     .fieldDefCount = kModulesFieldCount,
     .fieldObjectCount = kModulesFieldCount,
     .settings = {.sortFields = "xh"}},
    {.name = "mtFBFX",
     .kind = PlainTable,
     .structure = &kFbfxStructure,
     .fieldDefCount = kFbfxFieldCount,
     .fieldObjectCount = kFbfxFieldCount,
     .indexDefs = kMtFbfxIndexes,
     .settings = {.attachMaxCount = 3, .progressFlags = {}}},
    // The upgrade gives st_FBFX4 its member name at run time; it belongs to
    // no database and works on mtFBFX's rows.
    {.name = "st_FBFX4",
     .kind = ProjectTable,
     .tableName = "st_FBFX4",
     .structure = &kFbfxStructure,
     .fieldDefCount = kFbfxFieldCount,
     .fieldObjectCount = 0,
     .indexDefs = kStFbfxIndexes,
     .settings = {.attachMaxCount = 3, .progressFlags = {}},
     .attachedTo = "mtFBFX"},
};

}  // namespace

// A span over a constant array with static storage, so it stays valid for the whole program; it
// holds nine entries.
std::span<const SchemaComponent> GcZjfComponents() {
  return kComponents;
}

}  // namespace projectdb
