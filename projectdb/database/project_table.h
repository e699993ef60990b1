#pragma once
// `TBexoMemTable`: a project table, an in-memory table that knows the
// project database it belongs to and the member name it is stored under.
// Setting its Database registers it, so opening or saving all tables of that
// database includes it. LoadOnOpen and SaveBeforeClose let it load its own
// member whenever it opens and store it whenever it closes.
#include <string>

#include "table/mem_table.h"

namespace projectdb {

class TBexoDatabase;

class TBexoMemTable : public TMemTable {
 public:
  TBexoMemTable() = default;
  // Unregisters the table; neither hook acts.
  ~TBexoMemTable() override;

  TBexoDatabase* Database() const { return database_; }
  // Unregisters the table from its current database, if any, and registers
  // it with `database` under the name TableName gives now.
  void SetDatabase(TBexoDatabase* database);

  // The member name inside the database's data path. A blank stored name
  // (codes 0 to 32 only) falls back to PersistentFile, then to the
  // component name, and the fallback is kept. Returned untrimmed.
  const std::string& TableName();
  // Stored when it differs (letter case counts); the registry is not told.
  void SetTableName(const std::string& name);

  bool LoadOnOpen() const { return loadOnOpen_; }
  // Becoming true on an open table loads it at once.
  void SetLoadOnOpen(bool value);
  bool SaveBeforeClose = false;

 protected:
  void DoBeforeOpen() override;
  void DoBeforeClose() override;
  void Notification(TComponent* removed) override;

 private:
  // The database is set and is neither reading nor writing a project file.
  bool DatabaseIdle() const;

  TBexoDatabase* database_ = nullptr;
  std::string tableName_;
  bool loadOnOpen_ = false;
};

}  // namespace projectdb
