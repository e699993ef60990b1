#pragma once
// Builds a table's design from its row of the schema.
#include "schema/schema_rows.h"

namespace projectdb {

class TCustomStreamFormat;

// Gives the closed `table` the design of `component`: the component name,
// the field definitions and field objects with their display settings, the
// index definitions, the table's own settings and the settings every table
// stores, with `defaultFormat` as its DefaultFormat. A structure the table
// had is replaced. The table stays closed: a project table gets its member
// name and database first, and `component.openAfterCreation` says whether it
// is opened then. Throws std::logic_error for a row that does not fit its
// structure.
void ApplySchema(TMemTable& table, const SchemaComponent& component, TCustomStreamFormat* defaultFormat);

}  // namespace projectdb
