#pragma once
// Builds the tables of the GC ZJF schema for the tests, as the data module
// will: one table per component row, designed by `ApplySchema`.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "schema/gc_zjf_components.h"
#include "schema/schema_builder.h"
#include "stream/binary_stream_format.h"
#include "table/mem_table.h"

namespace projectdb::testing {

inline const SchemaComponent& ComponentNamed(std::string_view name) {
  for (const SchemaComponent& c : GcZjfComponents()) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no component " << name;
  return GcZjfComponents().front();
}

// A closed table with the design of the component `name`.
inline std::unique_ptr<TMemTable> BuildTable(std::string_view name, TCustomStreamFormat* format) {
  auto table = std::make_unique<TMemTable>();
  ApplySchema(*table, ComponentNamed(name), format);
  return table;
}

}  // namespace projectdb::testing
