// Project tables: the name rule, registration through Database, and the
// load-on-open and save-before-close steps on a real project file.
#include "database/project_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_errors.h"
#include "database_test_support.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;

class ProjectTable : public ::testing::Test {
 protected:
  ProjectTable() {
    db.SetMemDataFormat(&format);
    format.OnBeforeLoad = [this](TCustomStreamFormat&) { ++loads; };
    WriteFile(dir.file("p.zip"), ArchiveBuilder()
                                     .Add({.name = "st_A", .data = TableStreamOf({"a1", "a2"})})
                                     .Add({.name = "sub\\ st_B ", .data = TableStreamOf({"b"})})
                                     .Archive());
    db.SetDatabaseName(dir.file("p.zip"));
  }

  TempDir dir;
  TBinaryStreamFormat format;
  TBexoDatabase db;
  int loads = 0;
};

TEST_F(ProjectTable, ABlankNameFallsBackAndKeepsTheFallback) {
  TBexoMemTable t;
  t.Name = "stComponent";
  t.PersistentFile = "x.tbl";
  EXPECT_EQ(t.TableName(), "x.tbl");
  t.PersistentFile = "y.tbl";
  EXPECT_EQ(t.TableName(), "x.tbl");  // held from the first read on

  TBexoMemTable u;
  u.Name = "stComponent";
  u.SetTableName(" \t");
  u.PersistentFile = "\r\n";
  EXPECT_EQ(u.TableName(), "stComponent");
  u.SetTableName("st_Named");
  EXPECT_EQ(u.TableName(), "st_Named");
}

TEST_F(ProjectTable, ANameWithBlanksIsUsedWithItsBlanks) {
  db.SetDataPath("sub\\");
  TBexoMemTable t;
  t.SetTableName(" st_B ");
  t.SetDatabase(&db);
  ASSERT_EQ(db.Registry().size(), 1u);
  EXPECT_EQ(db.Registry()[0].Key, " ST_B ");
  EXPECT_EQ(db.OpenArchiveFile(db.DatabaseName()), 1);
  EXPECT_EQ(NamesOf(t), std::vector<std::string>{"b"});
  db.SaveDatabaseAs(dir.file("q.zip"), true);
  EXPECT_EQ(MemberNamesOf(dir.file("q.zip")), (std::vector<std::string>{"sub\\ st_B ", "sub\\PROFILE.INI"}));
}

TEST_F(ProjectTable, SettingTheDatabaseMovesTheRegistration) {
  TBexoDatabase other;
  TBexoMemTable t;
  t.SetTableName("st_A");
  t.SetDatabase(&db);
  t.SetDatabase(&db);
  EXPECT_EQ(db.Registry().size(), 1u);
  t.SetDatabase(&other);
  EXPECT_TRUE(db.Registry().empty());
  ASSERT_EQ(other.Registry().size(), 1u);
  EXPECT_EQ(other.Registry()[0].Table, &t);
  t.SetDatabase(nullptr);
  EXPECT_TRUE(other.Registry().empty());
}

TEST_F(ProjectTable, LoadOnOpenLoadsAtOnceWhenOpenOrAtTheNextOpening) {
  TBexoMemTable open;
  open.SetTableName("st_A");
  open.SetDatabase(&db);
  MakeTable(open, {"x"});
  open.SetLoadOnOpen(true);
  EXPECT_EQ(NamesOf(open), (std::vector<std::string>{"a1", "a2"}));

  TBexoMemTable closed;
  closed.SetTableName("st_A");
  closed.SetDatabase(&db);  // refused by the registry, still bound to the database
  closed.SetLoadOnOpen(true);
  EXPECT_FALSE(closed.Active());
  closed.Open();
  EXPECT_EQ(NamesOf(closed), (std::vector<std::string>{"a1", "a2"}));
  // The load opened the table; the opening did not start again over it.
  closed.Append();
  closed.Post();
  EXPECT_EQ(closed.RecordCount(), 3);
}

TEST_F(ProjectTable, OpeningAllTablesLoadsALoadOnOpenTableOnce) {
  TBexoMemTable t;
  t.SetTableName("st_A");
  t.SetDatabase(&db);
  t.SetLoadOnOpen(true);
  loads = 0;
  EXPECT_TRUE(db.LoadDatabase());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(NamesOf(t), (std::vector<std::string>{"a1", "a2"}));
}

// A caller's own load of a table that loads on opening opens the table in
// the middle of that load, with the database idle. The opening's load of the
// member would run on the format busy with the caller's stream: it is
// refused (a failed load to the database) and the caller's rows stand.
TEST_F(ProjectTable, ACallersLoadOfALoadOnOpenTableKeepsTheCallersRows) {
  TBexoMemTable t;
  t.SetTableName("st_A");
  t.SetDatabase(&db);
  t.SetLoadOnOpen(true);
  datamend::TMemoryStream stream(TableStreamOf({"c1", "c2", "c3"}));
  LoadTableFromStream(t, stream, &format);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(NamesOf(t), (std::vector<std::string>{"c1", "c2", "c3"}));
}

// A caller's own load of an open table that stores itself before closing:
// the load closes the table to take the stream's structure, so the store
// runs on the same format in the middle of that load, while the format
// holds the load's decompressed stream. The store works on state of its
// own: the member receives the rows the table held as it closed, and the
// caller's load completes with its rows (checked under ASan).
TEST_F(ProjectTable, ACallersLoadOfASaveBeforeCloseTableKeepsTheCallersRows) {
  // Both events pass the bytes through unchanged: what matters is the
  // stream of its own each of them makes.
  const auto copy = [](TMemTable&, datamend::TMemoryStream& from, datamend::TMemoryStream& to) {
    to.Clear();
    to.WriteBuffer(from.Data().data(), static_cast<int32_t>(from.Size()));
  };
  format.OnCompress = copy;
  format.OnDeCompress = copy;
  TBexoMemTable t;
  t.SetTableName("st_C");
  t.SetDatabase(&db);
  MakeTable(t, {"held"});
  t.SaveBeforeClose = true;
  datamend::TMemoryStream stream(TableStreamOf({"c1", "c2", "c3"}));
  LoadTableFromStream(t, stream, &format);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(NamesOf(t), (std::vector<std::string>{"c1", "c2", "c3"}));
  const auto members = MembersOf(db.DatabaseName());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[2].name, "st_C");
  EXPECT_EQ(NamesInStream(members[2].plain), std::vector<std::string>{"held"});
}

TEST_F(ProjectTable, SaveBeforeCloseStoresTheRowsAsLastPosted) {
  TBexoMemTable t;
  t.SetTableName("st_C");
  t.SetDatabase(&db);
  t.SaveBeforeClose = true;
  MakeTable(t, {"posted"});
  t.First();
  t.Edit();
  t.Fields(1).SetAsString("pending");
  t.Close();
  const auto members = MembersOf(db.DatabaseName());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[2].name, "st_C");
  EXPECT_EQ(NamesInStream(members[2].plain), std::vector<std::string>{"posted"});
}

TEST_F(ProjectTable, NeitherStepActsWhileTheTableIsDestroyed) {
  const Bytes before = ReadFile(db.DatabaseName());
  {
    TBexoMemTable t;
    t.SetTableName("st_D");
    t.SetDatabase(&db);
    t.SaveBeforeClose = true;
    MakeTable(t, {"never stored"});
  }
  EXPECT_EQ(ReadFile(db.DatabaseName()), before);
  EXPECT_TRUE(db.Registry().empty());
}

TEST_F(ProjectTable, ALoadThatFailsLeavesTheOpeningWithItsError) {
  db.SetDatabaseName(dir.file("missing.zip"));
  TBexoMemTable t;
  t.SetTableName("st_A");
  t.SetDatabase(&db);
  t.AddFieldDef("name", TFieldType::ftString, 10);
  t.SetLoadOnOpen(true);
  EXPECT_THROW(t.Open(), EReadFileError);
  EXPECT_FALSE(t.Active());

  // A load refused by the name check is no error: the table just opens.
  db.SetDatabaseName(dir.file("\xCA\xFD\xBE\xDD.zip"));  // 数据.zip
  t.Open();
  EXPECT_TRUE(t.Active());
}

}  // namespace
}  // namespace projectdb
