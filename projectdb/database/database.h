#pragma once
// `TBexoDatabase`: the project database with its table registry. The
// registry holds the project tables whose Database is this one, in the order
// they registered, each under its TableName in ASCII upper case at the time
// (the first table of a name keeps it). Opening a project file loads each
// registered table from its member; saving stores each one, then the
// profile, rewriting the archive once per member.
#include <cstdint>
#include <string>
#include <vector>

#include "database/custom_database.h"
#include "database/project_table.h"

namespace projectdb {

class TBexoDatabase : public TBexoCustomDatabase {
 public:
  TBexoDatabase() = default;
  // The tables stay (they belong to their owner) and, told by the free
  // notification, forget this database.
  ~TBexoDatabase() override = default;

  // Called through TBexoMemTable::SetDatabase. Register: false, and nothing
  // changes, when a table of that key is registered already. Unregister:
  // removes the table's own line, whatever its name has become since.
  bool RegisterTable(TBexoMemTable& table);
  bool UnregisterTable(TBexoMemTable& table);

  struct TRegistryLine {
    std::string Key;  // TableName in ASCII upper case at registration
    TBexoMemTable* Table;
  };
  const std::vector<TRegistryLine>& Registry() const { return registry_; }
  // What the last open found for a registered table's member.
  TMemberOutcome OpenOutcome(const TBexoMemTable& table) const;
  // Whether the member `name` of the data path is there and enciphered, as
  // the archive's directory tells. EReadFileError when the file cannot be
  // read.
  bool MemberEnciphered(const std::string& name);

 protected:
  int32_t ReadAllTables(const std::string& fileName) override;
  TMemberOutcome ReadTable(const std::string& name, TMemTable& table) override;
  int32_t WriteAllTables(const std::string& fileName) override;
  int32_t WriteAllTablesPlain(const std::string& fileName) override;
  bool WriteTable(const std::string& name, TMemTable& dataSet) override;
  bool WriteTableProtected(const std::string& name, TMemTable& dataSet) override;

 private:
  TBexoMemTable* FindTable(const std::string& key) const;
  // Makes entry `index` the profile; Unreadable, and the profile as it was,
  // when the entry declares more than kProfileSizeCeiling bytes, its bytes
  // are not sound, or its parse would keep more than kProfileLineCeiling
  // sections and lines.
  TMemberOutcome LoadProfile(TProjectArchive& archive, int32_t index);
  int32_t WriteTables(const std::string& fileName, TPasswordRule rule);
  bool WriteOneTable(const std::string& name, TMemTable& dataSet, TPasswordRule rule);

  std::vector<TRegistryLine> registry_;
};

}  // namespace projectdb
