// The data modules: what creating a TdmGcZjf makes (components in order,
// the database's and the format's settings, registration, the shared
// storage, which tables are open), the module's name and path, and opening
// and saving real project files through the module's steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/file_paths.h"
#include "database_test_support.h"
#include "schema/gc_zjf_module.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;

TField& FieldOf(TMemTable& table, const std::string& name) {
  return table.FieldByName(name);
}

// Appends rows to an open table: the value of field `name` of each row.
void AppendTexts(TMemTable& table, const std::string& name, const std::vector<std::string>& values) {
  // One row per value, in order: Append, set that single field, Post.
  for (const std::string& value : values) {
    table.Append();
    FieldOf(table, name).SetAsString(value);
    table.Post();
  }
}

std::vector<std::string> TextsOf(TMemTable& table, const std::string& name) {
  std::vector<std::string> values;
  // Walks from First to Eof, so it sees every row in the table's current order.
  for (table.First(); !table.Eof(); table.Next()) values.push_back(FieldOf(table, name).AsString());
  return values;
}

// ---------------------------------------------------------------- creation

TEST(GcZjfModule, MakesItsTablesInOrderWithTheFormatAsTheirDefault) {
  TdmGcZjf module;
  std::vector<std::string> names;
  for (const auto& table : module.Tables()) {
    names.push_back(table->Name);
    // ApplySchema gave each table the module's BinFormat as its DefaultFormat.
    EXPECT_EQ(table->DefaultFormat, &module.BinFormat()) << table->Name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"mtZJF", "stZJF", "mtGLJHZ", "stGLJHZ", "stGCKK", "mtGCKK",
                                             "stModules", "mtFBFX", "st_FBFX4"}));
}

TEST(GcZjfModule, RegistersTheFiveProjectTablesInOrderAndNotStFbfx4) {
  TdmGcZjf module;
  std::vector<std::pair<std::string, TBexoMemTable*>> lines;
  // Registry lines keep registration order, each with its key and its table.
  for (const auto& line : module.BexoDB().Registry()) lines.emplace_back(line.Key, line.Table);
  // mtGLJHZ is registered as ST_GLJHZ and stGLJHZ as ST_GLJHZ_2, so the keys do not follow the
  // component names.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, TBexoMemTable*>>{
                       {"ST_ZJF4", &module.stZJF()},
                       {"ST_GLJHZ", &module.mtGLJHZ()},
                       {"ST_GLJHZ_2", &module.stGLJHZ()},
                       {"STGCKK", &module.stGCKK()},
                       {"STMODULES", &module.stModules()},
                   }));
  // st_FBFX4 is a project table with a table name but no database; it only shares mtFBFX's
  // records.
  EXPECT_EQ(module.st_FBFX4().Database(), nullptr);
  EXPECT_EQ(module.st_FBFX4().TableName(), "st_FBFX4");
  EXPECT_EQ(module.st_FBFX4().AttachedTo(), &module.mtFBFX());
  for (const auto& table : module.Tables()) {
    if (auto* projectTable = dynamic_cast<TBexoMemTable*>(table.get())) {
      // No project table loads on open or saves before close, so their rows come and go only
      // through the database.
      EXPECT_FALSE(projectTable->LoadOnOpen()) << table->Name;
      EXPECT_FALSE(projectTable->SaveBeforeClose) << table->Name;
    }
  }
}

TEST(GcZjfModule, OnlyTheTablesStoredAsOpenAreOpenAndAllAreEmpty) {
  TdmGcZjf module;
  const std::vector<std::string> open = {"mtZJF", "stZJF", "stModules"};
  for (const auto& table : module.Tables()) {
    const bool expected = std::find(open.begin(), open.end(), table->Name) != open.end();
    EXPECT_EQ(table->Active(), expected) << table->Name;
    // Closed or open, every table starts with no records.
    EXPECT_EQ(table->RecordCount(), 0) << table->Name;
  }
}

TEST(GcZjfModule, TheDatabaseAndTheFormatHaveTheirStoredSettings) {
  TdmGcZjf module;
  TBexoDatabase& db = module.BexoDB();
  EXPECT_EQ(db.OverwriteTarget, tOverWriteChoices::Always);
  EXPECT_EQ(db.DefaultExtension(), ".Bexof");
  EXPECT_EQ(db.BackupExtension(), ".Bexobk");
  EXPECT_FALSE(db.DeleteDataBackupOnSave);
  EXPECT_EQ(db.MemDataFormat(), &module.BinFormat());
  EXPECT_FALSE(db.AutoBackup());
  EXPECT_EQ(db.AutoBackupTime(), 10);
  EXPECT_EQ(db.DatabaseName(), "");
  EXPECT_EQ(db.DataPath(), "");
  EXPECT_EQ(module.BinFormat().BufferSize(), 16384);
  // A fresh module has module number -1 and reads its profile from the database.
  EXPECT_EQ(module.GetModuleNumber(), -1);
  EXPECT_EQ(&module.GetProfileIni(), &db.Profile());
}

TEST(GcZjfModule, ReopenOnAFreshModuleReadsNothingAndRaisesNothing) {
  TdmGcZjf module;
  // With no database name set, Reopen reports that no archive was opened and leaves stZJF open and
  // stGCKK closed, as they were made.
  EXPECT_NO_THROW(module.Reopen());
  EXPECT_EQ(module.BexoDB().LastOpenReport().Archive, TArchiveState::NotOpened);
  EXPECT_TRUE(module.stZJF().Active());
  EXPECT_FALSE(module.stGCKK().Active());
}

// ------------------------------------------------------------ name and path

TEST(GcZjfModule, AnEqualNameChangesNothingAndDeletesNoBackupCopy) {
  TempDir dir;
  TdmGcZjf module;
  TBexoDatabase& db = module.BexoDB();
  module.SetModuleDatabaseName(dir.file("p.JGCX"));
  EXPECT_EQ(module.ModuleDatabaseName(), dir.file("p.JGCX"));
  db.SetBackupDir(dir.path() + "/");
  // Auto backup is on, so changing the name later deletes the backup copy made under the old name.
  db.SetAutoBackup(true);
  // The backup's name holds GBK characters; the file system takes UTF-8.
  const std::string backup = dir.path() + "/" + db.BackupFileName();
  WriteFile(*FileSystemPathOf(backup), "copy");

  // Setting the very same name again keeps the backup file.
  module.SetModuleDatabaseName(dir.file("p.JGCX"));
  EXPECT_TRUE(FileExists(backup));
  // Letter case counts: another name deletes the copy of the old one.
  module.SetModuleDatabaseName(dir.file("p.jgcx"));
  EXPECT_FALSE(FileExists(backup));
  EXPECT_EQ(module.ModuleDatabaseName(), dir.file("p.jgcx"));
  // The database follows the module's new name.
  EXPECT_EQ(db.DatabaseName(), dir.file("p.jgcx"));
}

TEST(GcZjfModule, TheDataPathIsTrimmedInTheDatabaseAndKeptAsGivenInTheModule) {
  struct Case {
    std::string given;
    std::string inDatabase;
  };
  // The path is trimmed and then given one trailing backslash, so " sub " and "sub\" both become
  // "sub\", while blank and empty give an empty path. The module keeps each text as given.
  const Case cases[] = {{" sub ", "sub\\"}, {"sub\\", "sub\\"}, {"   ", ""}, {"", ""}};
  TdmGcZjf module;
  for (const Case& c : cases) {
    module.SetModuleDataPath(c.given);
    EXPECT_EQ(module.BexoDB().DataPath(), c.inDatabase) << "[" << c.given << "]";
    EXPECT_EQ(module.ModuleDataPath(), c.given);
  }
}

// ------------------------------------------------------- opening and saving

// A module that records the order in which its steps and hooks run.
class RecordingModule : public TdmGcZjf {
 public:
  std::vector<std::string> steps;

  // Each hook only records its name, so steps shows which hooks ran and in what order.
  void AfterModuleLoad() override { steps.push_back("AfterModuleLoad"); }
  void AfterModuleOpen() override { steps.push_back("AfterModuleOpen"); }
  void BeforeModuleSave() override { steps.push_back("BeforeModuleSave"); }
};

class ModuleFiles : public ::testing::Test {
 protected:
  // A project file saved by a module whose tables hold rows: stZJF, stGCKK
  // and stModules, each with its own texts, and VERSION 12.00.
  std::string SavedProject(const std::string& name, const std::string& path = "") {
    // A separate module writes the file, so the module under test starts with nothing it saved
    // itself.
    TdmGcZjf writer;
    AppendTexts(writer.stZJF(), "mc", {"zjf-1", "zjf-2"});
    // stGCKK is closed after construction, unlike stZJF and stModules, so it is opened before rows
    // go in.
    writer.stGCKK().Open();
    AppendTexts(writer.stGCKK(), "MC", {"gckk"});
    AppendTexts(writer.stModules(), "mc", {"module"});
    // The version goes into the profile, which is saved as the PROFILE.INI member.
    writer.GetProfileIni().SetValue("FILEINFO", "VERSION", "12.00");
    writer.SaveModuleAs(dir.file(name), path);
    return dir.file(name);
  }

  TempDir dir;
};

TEST_F(ModuleFiles, OpeningLoadsTheRegisteredTablesAndTheProfileThenRunsTheHooks) {
  const std::string file = SavedProject("p.VOZ", "sub");
  RecordingModule module;
  // A row put in the unregistered mtZJF before opening shows that the open leaves plain tables
  // alone.
  AppendTexts(module.mtZJF(), "mc", {"kept"});
  module.OpenDatabase(file, "sub");

  // The load hook runs before the open hook, each exactly once.
  EXPECT_EQ(module.steps, (std::vector<std::string>{"AfterModuleLoad", "AfterModuleOpen"}));
  EXPECT_EQ(TextsOf(module.stZJF(), "mc"), (std::vector<std::string>{"zjf-1", "zjf-2"}));
  EXPECT_EQ(TextsOf(module.stGCKK(), "MC"), (std::vector<std::string>{"gckk"}));
  EXPECT_EQ(TextsOf(module.stModules(), "mc"), (std::vector<std::string>{"module"}));
  EXPECT_EQ(module.GetProfileIni().GetValue("FILEINFO", "VERSION", ""), "12.00");
  // Tables without a database are never loaded by an open.
  EXPECT_EQ(TextsOf(module.mtZJF(), "mc"), (std::vector<std::string>{"kept"}));
  // mtGCKK is neither registered nor opened by the open.
  EXPECT_FALSE(module.mtGCKK().Active());
  EXPECT_EQ(module.ModuleDatabaseName(), file);
  // The data path given as sub ends in a backslash in the database.
  EXPECT_EQ(module.BexoDB().DataPath(), "sub\\");
}

TEST_F(ModuleFiles, SavingStoresTheFiveTablesAndTheProfileAfterTheHook) {
  RecordingModule module;
  // Even with every table empty, the save writes members for the five registered tables and
  // PROFILE.INI, with none for st_FBFX4.
  module.SaveModuleAs(dir.file("p.VOZ"), "");
  EXPECT_EQ(module.steps, (std::vector<std::string>{"BeforeModuleSave"}));
  // Member names are stored in their own letter case, unlike the registry keys checked above.
  EXPECT_EQ(
      MemberNamesOf(dir.file("p.VOZ")),
      (std::vector<std::string>{"st_ZJF4", "st_GLJHZ", "st_GLJHZ_2", "stGCKK", "stModules", "PROFILE.INI"}));
}

TEST_F(ModuleFiles, SaveModuleEnciphersAProtectedFileAndSaveModulePlainDoesNot) {
  struct Case {
    bool plain;
    bool enciphered;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.plain ? "SaveModulePlain" : "SaveModule");
    const std::string file = dir.file(c.plain ? "plain.JGCX" : "protected.JGCX");
    TdmGcZjf module;
    module.SetModuleDatabaseName(file);
    // Only a name is set; the save succeeds without anything having been read first.
    EXPECT_TRUE(c.plain ? module.SaveModulePlain() : module.SaveModule());
    const auto members = MembersOf(file, kPassword);
    // Six members, the five tables and the profile, are read back with kPassword.
    ASSERT_EQ(members.size(), 6u);
    for (const StoredMember& m : members) {
      EXPECT_EQ(m.enciphered, c.enciphered) << m.name;
      // Every member must read back sound, enciphered or not.
      EXPECT_TRUE(m.sound) << m.name;
    }
  }
}

TEST_F(ModuleFiles, StGljhzTakesTheStoredStructureOfItsMember) {
  TdmGcZjf module;
  // With no member to read, opening builds 37 field objects over 26 definitions, as the row counts
  // give.
  module.stGLJHZ().Open();
  EXPECT_EQ(module.stGLJHZ().FieldCount(), 37u);
  EXPECT_EQ(module.stGLJHZ().FieldDefs().size(), 26u);
  module.stGLJHZ().Close();

  // A member st_GLJHZ_2 of two fields.
  TMemTable small;
  MakeTable(small, {"x"});
  module.SetModuleDatabaseName(dir.file("p.VOZ"));
  // Stored under st_GLJHZ_2, the member name stGLJHZ saves as, so Reopen loads it into stGLJHZ.
  ASSERT_TRUE(module.BexoDB().SaveDataSetAs("st_GLJHZ_2", small));

  module.Reopen();
  // After the load stGLJHZ has the member's structure, not the 37 fields of its row.
  EXPECT_EQ(module.stGLJHZ().FieldCount(), 2u);
  EXPECT_EQ(NamesOf(module.stGLJHZ()), (std::vector<std::string>{"x"}));
}

TEST_F(ModuleFiles, AStZjfMemberWithYyfw60LoadsIntoStZjfWhileMtZjfKeeps80) {
  const std::string file = SavedProject("p.VOZ");
  TdmGcZjf module;
  module.OpenDatabase(file, "");
  // Loaded: stZJF's yyfw of 60 matches the saved member, while mtZJF, built without that override,
  // keeps the row's 80.
  EXPECT_EQ(module.BexoDB().OpenOutcome(module.stZJF()), TMemberOutcome::Loaded);
  EXPECT_EQ(module.stZJF().FieldCount(), 17u);
  EXPECT_EQ(FieldOf(module.stZJF(), "yyfw").Size(), 60);
  EXPECT_EQ(FieldOf(module.mtZJF(), "yyfw").Size(), 80);
}

}  // namespace
}  // namespace projectdb
