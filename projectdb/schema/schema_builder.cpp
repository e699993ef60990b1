/*
 * Turns a component row into a table's design. It checks the row's counts, replaces the field
 * definitions, field objects and index definitions, then applies the row's own settings and the
 * settings shared by every table. The anonymous-namespace helpers resolve a field's size for one
 * component and copy display and table settings, each setting only what the row gives.
 */
#include "schema/schema_builder.h"

#include <stdexcept>
#include <string>

#include "common/gbk_text.h"

namespace projectdb {
namespace {

// What every table of the schema stores besides its own row.
constexpr SchemaCommonSettings kCommonTableSettings{
    .designActivation = true,
    .attachedAutoRefresh = true,
    .sortOptions = {},
    .persistentBackup = false,
    .filterOptions = {},
    .version = "4.04",
    .languageID = 0,
    .sortID = 0,
    .subLanguageID = 1,
    .localeID = 1024,  // the user's default locale
};

// Scans the overrides in order and returns the first match's size, otherwise the structure's.
// Example: an override {yyfw, 60} gives 60 for a row of 80, while mc, with no override, keeps its
// row size.
int32_t SizeIn(const SchemaComponent& component, const SchemaField& row) {
  for (const SchemaSizeOverride& o : component.sizeOverrides) {
    if (o.field == row.name) return o.size;
  }
  return row.size;
}

TFieldDef DefinitionOf(const SchemaComponent& component, const SchemaField& row) {
  return TFieldDef{std::string(row.name), row.type, SizeIn(component, row), false};
}

// Empty texts and zero numbers leave the field's own default; the label is converted from UTF-8 to
// GBK.
void ApplyDisplaySettings(TField& field, const SchemaField& row) {
  if (!row.label.empty()) field.SetDisplayLabel(Utf8ToGbk(row.label));
  if (!row.displayFormat.empty()) field.SetDisplayFormat(std::string(row.displayFormat));
  if (row.precision != 0) field.SetPrecision(row.precision);
  if (row.displayWidth != 0) field.SetDisplayWidth(row.displayWidth);
  if (row.type == TFieldType::ftMemo) field.SetBlobType(TFieldType::ftMemo);
}

void ApplyTableSettings(TMemTable& table, const SchemaTableSettings& s) {
  // The named index and the field list name the same order; the named one
  // is set last so that it is the table's current index.
  table.SetIndexFieldNames(std::string(s.indexFieldNames));
  if (!s.indexName.empty()) table.SetIndexName(std::string(s.indexName));
  table.SortFields = std::string(s.sortFields);
  table.VersioningMode = s.versioningMode;
  table.AutoCalcFields = s.autoCalcFields;
  table.AttachMaxCount = s.attachMaxCount;
  // Cleared first so the row's flags replace the table's earlier set instead of adding to it.
  table.ProgressFlags.clear();
  table.ProgressFlags.insert(s.progressFlags.begin(), s.progressFlags.end());
}

void ApplyCommonSettings(TMemTable& table, const SchemaCommonSettings& s) {
  table.DesignActivation = s.designActivation;
  table.AttachedAutoRefresh = s.attachedAutoRefresh;
  table.SortOptions.clear();
  table.SortOptions.insert(s.sortOptions.begin(), s.sortOptions.end());
  table.PersistentBackup = s.persistentBackup;
  table.FilterOptions.clear();
  table.FilterOptions.insert(s.filterOptions.begin(), s.filterOptions.end());
  table.SetVersion(std::string(s.version));
  table.LanguageID = s.languageID;
  table.SortID = s.sortID;
  table.SubLanguageID = s.subLanguageID;
  table.LocaleID = s.localeID;
}

}  // namespace

void ApplySchema(TMemTable& table, const SchemaComponent& component, TCustomStreamFormat* defaultFormat) {
  const std::span<const SchemaField> rows = component.structure->fields;
  // Checked before Close or any other change, so a row that asks for, say, 38 rows of a 37-row
  // structure throws with the table untouched.
  if (component.fieldDefCount > rows.size() || component.fieldObjectCount > rows.size()) {
    throw std::logic_error("schema: " + std::string(component.name) + " takes more fields than " +
                           std::string(component.structure->name) + " has");
  }
  table.Close();
  table.Name = std::string(component.name);

  table.FieldDefs().clear();
  for (const SchemaField& row : rows.first(component.fieldDefCount))
    table.AddFieldDef(std::string(row.name), row.type, SizeIn(component, row));
  table.DestroyFields();
  // Field objects come from DefinitionOf, which uses the same SizeIn, so an overridden size is the
  // same in the definition and in the object.
  for (const SchemaField& row : rows.first(component.fieldObjectCount))
    ApplyDisplaySettings(table.CreateField(DefinitionOf(component, row)), row);

  table.IndexDefs().clear();
  for (const SchemaIndex& index : component.indexDefs)
    table.AddIndexDef(std::string(index.name), std::string(index.fields));

  ApplyTableSettings(table, component.settings);
  ApplyCommonSettings(table, kCommonTableSettings);
  table.DefaultFormat = defaultFormat;
}

}  // namespace projectdb
