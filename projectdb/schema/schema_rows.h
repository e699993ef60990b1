#pragma once
// The rows the project schema is written in: one row per field of a
// structure, per index definition and per table of a data module. Every row
// is constant data; `ApplySchema` (schema_builder.h) turns a table row into
// the design of an in-memory table. Texts are UTF-8 here; display labels
// reach the tables in GBK.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "table/field_type.h"
#include "table/mem_table.h"

namespace projectdb {

// One field of a structure, in the columns of a field list: name, type,
// size, display label and display settings.
struct SchemaField {
  std::string_view name;
  TFieldType type;
  int32_t size;                    // String fields: the length in bytes; 0 for the others
  std::string_view label;          // empty: the field object has no display label
  std::string_view displayFormat;  // empty: none
  int32_t precision;               // 0: the field's default
  int32_t displayWidth;            // 0: the field's default
};

// A structure: the fields that one or more tables are built from, in order.
struct SchemaStructure {
  std::string_view name;
  std::span<const SchemaField> fields;
};

// A field whose size in one table differs from its structure's row.
struct SchemaSizeOverride {
  std::string_view field;
  int32_t size;
};

// An index definition: a name and a field list, no options.
struct SchemaIndex {
  std::string_view name;
  std::string_view fields;
};

inline constexpr TProgressCode kAllProgressCodes[] = {TProgressCode::mtpcLoad, TProgressCode::mtpcSave,
                                                      TProgressCode::mtpcCopy};

// Settings that differ from table to table; a row that leaves one out gets
// the value a new table has.
struct SchemaTableSettings {
  std::string_view indexName = {};
  std::string_view indexFieldNames = {};
  std::string_view sortFields = {};
  TVersioningMode versioningMode = TVersioningMode::mtvmAll;
  bool autoCalcFields = true;
  int attachMaxCount = 1;
  std::span<const TProgressCode> progressFlags = kAllProgressCodes;
};

// Settings every table of the schema stores alike.
struct SchemaCommonSettings {
  bool designActivation;
  bool attachedAutoRefresh;
  std::span<const TIndexOption> sortOptions;
  bool persistentBackup;
  std::span<const TFilterOption> filterOptions;
  std::string_view version;
  int languageID;
  int sortID;
  int subLanguageID;
  int localeID;
};

// The class a table component is made of: a project table (which has a
// member name and may belong to the project database) or a plain in-memory
// table.
enum class SchemaTableKind { ProjectTable, PlainTable };

// One table component of a data module.
struct SchemaComponent {
  std::string_view name;  // the component name
  SchemaTableKind kind;
  std::string_view tableName = {};  // project tables: the member name in the project file
  bool registered = false;          // belongs to the module's project database
  bool openAfterCreation = false;
  const SchemaStructure* structure;
  // The leading rows of the structure that become field definitions, and
  // those that become field objects (0: definitions only; opening then makes
  // the fields from the definitions).
  size_t fieldDefCount;
  size_t fieldObjectCount;
  std::span<const SchemaSizeOverride> sizeOverrides = {};
  std::span<const SchemaIndex> indexDefs = {};
  SchemaTableSettings settings = {};
  std::string_view attachedTo = {};  // the component whose record storage this table shares
};

}  // namespace projectdb
