#pragma once
// `TdmBexoDB`: the general data module. It holds one project database
// (`BexoDB`) and the one table stream format every project table goes
// through (`BinFormat`), and wraps opening and saving a project file in
// overridable steps with empty hooks around them.
#include <cstdint>
#include <string>

#include "database/database.h"
#include "ini/mem_ini.h"
#include "stream/binary_stream_format.h"

namespace projectdb {

class TdmBexoDB {
 public:
  // Creates `BexoDB`, then `BinFormat`, with their stored settings.
  TdmBexoDB();
  virtual ~TdmBexoDB();
  TdmBexoDB(const TdmBexoDB&) = delete;
  TdmBexoDB& operator=(const TdmBexoDB&) = delete;

  TBexoDatabase& BexoDB() { return bexoDB_; }
  TBinaryStreamFormat& BinFormat() { return binFormat_; }

  // ---- overridable steps, in the order the module class declares them ----
  // Points the database at the file and the data path and loads every
  // registered table and the profile; a refused or unreadable file leaves
  // the tables as they were and raises nothing here.
  virtual void OpenDatabase(const std::string& name, const std::string& path);
  // The module has no number of its own.
  virtual int32_t GetModuleNumber() { return -1; }
  virtual void AfterModuleOpen() {}
  // Opens the file and data path last given again.
  virtual void Reopen();
  virtual void OpenModule(const std::string& name, const std::string& path);
  // Stores every registered table and the profile, the password by the
  // file's extension; true when at least one table was stored.
  virtual bool SaveModule();
  // The same without any password.
  virtual bool SaveModulePlain();
  virtual void SaveModuleAs(const std::string& name, const std::string& path);
  virtual void BeforeModuleSave() {}
  virtual void AfterModuleLoad() {}

  // The PROFILE.INI text of the open file.
  TBexoMemIni& GetProfileIni() { return bexoDB_.Profile(); }
  // A name that differs from the database's (letter case counts) becomes
  // its DatabaseName, and the module keeps what the database then holds; an
  // equal name changes nothing.
  void SetModuleDatabaseName(const std::string& name);
  // The database trims the path and gives it a trailing "\"; the module
  // keeps it as given.
  void SetModuleDataPath(const std::string& path);
  const std::string& ModuleDatabaseName() const { return moduleDatabaseName_; }
  const std::string& ModuleDataPath() const { return moduleDataPath_; }

 private:
  // Declared in the order of creation; the format outlives no reference to
  // it (the database hears of its destruction).
  TBexoDatabase bexoDB_;
  TBinaryStreamFormat binFormat_;
  std::string moduleDatabaseName_;
  std::string moduleDataPath_;
};

}  // namespace projectdb
