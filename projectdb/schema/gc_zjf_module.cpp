/*
 * Makes the module's tables from its component rows in three passes. The first builds each table's
 * design, the second registers project tables with BexoDB and attaches shared storage by component
 * name, and the third opens the tables marked to open. Lookups by component name scan tables_ in
 * order and throw for an unknown name.
 */
#include "schema/gc_zjf_module.h"

#include <stdexcept>
#include <string>

#include "schema/gc_zjf_components.h"
#include "schema/schema_builder.h"

namespace projectdb {

TdmGcZjf::TdmGcZjf() {
  const std::span<const SchemaComponent> rows = GcZjfComponents();
  for (const SchemaComponent& row : rows) {
    std::unique_ptr<TMemTable> table;
    if (row.kind == SchemaTableKind::ProjectTable) {
      auto projectTable = std::make_unique<TBexoMemTable>();
      projectTable->SetTableName(std::string(row.tableName));
      table = std::move(projectTable);
    } else {
      table = std::make_unique<TMemTable>();
    }
    ApplySchema(*table, row, &BinFormat());
    tables_.push_back(std::move(table));
  }
  // References are resolved once every table exists: each table has its
  // member name before it registers, and registers under that name.
  for (const SchemaComponent& row : rows) {
    if (row.registered) ProjectTable(row.name).SetDatabase(&BexoDB());
    if (!row.attachedTo.empty()) Table(row.name).SetAttachedTo(&Table(row.attachedTo));
  }
  for (const SchemaComponent& row : rows) {
    // Opening comes last, so every table it opens already has its database and its attachment.
    if (row.openAfterCreation) Table(row.name).Open();
  }
}

TdmGcZjf::~TdmGcZjf() {
  while (!tables_.empty()) tables_.pop_back();
}

TMemTable& TdmGcZjf::Table(std::string_view name) const {
  for (const auto& table : tables_) {
    if (table->Name == name) return *table;
  }
  throw std::logic_error("TdmGcZjf has no table " + std::string(name));
}

TBexoMemTable& TdmGcZjf::ProjectTable(std::string_view name) const {
  // For a plain TMemTable the cast yields null, so asking for it as a project table throws.
  auto* table = dynamic_cast<TBexoMemTable*>(&Table(name));
  if (table == nullptr) throw std::logic_error("TdmGcZjf: " + std::string(name) + " is no project table");
  return *table;
}

}  // namespace projectdb
