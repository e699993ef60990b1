#pragma once
// `TdmGcZjf`: the data module of the project schema's tables that the
// version upgrade reads, converts and writes. It adds to `TdmBexoDB` the
// nine tables of the schema's component rows, made in their order; the five
// with the project database are registered with `BexoDB` in that order, and
// `st_FBFX4` shares the records of `mtFBFX`.
#include <memory>
#include <string_view>
#include <vector>

#include "database/project_table.h"
#include "schema/bexo_db_module.h"
#include "table/mem_table.h"

namespace projectdb {

class TdmGcZjf : public TdmBexoDB {
 public:
  // Builds every table from its row; afterwards mtZJF, stZJF and stModules
  // are open and empty, the others closed, and nothing has been read.
  TdmGcZjf();
  // Frees the tables last made first; each leaves the registry as it goes.
  ~TdmGcZjf() override;

  TMemTable& mtZJF() { return Table("mtZJF"); }
  TBexoMemTable& stZJF() { return ProjectTable("stZJF"); }
  TBexoMemTable& mtGLJHZ() { return ProjectTable("mtGLJHZ"); }
  TBexoMemTable& stGLJHZ() { return ProjectTable("stGLJHZ"); }
  TBexoMemTable& stGCKK() { return ProjectTable("stGCKK"); }
  TMemTable& mtGCKK() { return Table("mtGCKK"); }
  TBexoMemTable& stModules() { return ProjectTable("stModules"); }
  TMemTable& mtFBFX() { return Table("mtFBFX"); }
  TBexoMemTable& st_FBFX4() { return ProjectTable("st_FBFX4"); }

  // The tables in the order they were made.
  const std::vector<std::unique_ptr<TMemTable>>& Tables() const { return tables_; }

 private:
  // The table of that component name; std::logic_error for a name the
  // module does not have or a table of the other class.
  TMemTable& Table(std::string_view name) const;
  TBexoMemTable& ProjectTable(std::string_view name) const;

  std::vector<std::unique_ptr<TMemTable>> tables_;
};

}  // namespace projectdb
