// The schema's tables through the table stream with BinFormat's settings:
// every empty table loads back with the same definitions, stGLJHZ opens with
// more fields than it defines, a stored member's structure replaces a
// table's own, and mtGCKK writes its rows in NodeType order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "schema/bin_format_settings.h"
#include "schema_test_support.h"

namespace projectdb {
namespace {

using testing::BuildTable;

// Each test gets its own format, set up once in the constructor, and all saves and loads go
// through it.
class SchemaStream : public ::testing::Test {
 protected:
  SchemaStream() { ApplyBinFormatSettings(binFormat_); }

  // The table stream of `table`, as the project database stores it.
  std::vector<uint8_t> Member(TMemTable& table) {
    // Saved into memory, then copied out as plain bytes so a test can reload the same member into
    // several tables.
    datamend::TMemoryStream stream;
    SaveTableToStream(table, stream, &binFormat_);
    return std::vector<uint8_t>(stream.Data().begin(), stream.Data().end());
  }
  void Load(TMemTable& table, const std::vector<uint8_t>& member) {
    // Reads the whole member from the start into `table`; with the stored settings this replaces
    // the table's definitions with the member's.
    datamend::TMemoryStream stream(member);
    LoadTableFromStream(table, stream, &binFormat_);
  }
  std::unique_ptr<TMemTable> Build(std::string_view component) { return BuildTable(component, &binFormat_); }

  TBinaryStreamFormat binFormat_;
};

std::vector<std::string> FieldNames(TMemTable& table) {
  std::vector<std::string> names;
  // Field objects by position, used to compare whole structures including their order.
  for (size_t i = 0; i < table.FieldCount(); ++i) names.push_back(table.Fields(i).FieldName());
  return names;
}

// A text of `characters` double-byte GBK characters (two bytes each).
std::string WideText(size_t characters) {
  // E.g. WideText(40) is 80 bytes, filling mtZJF's yyfw exactly and exceeding stZJF's 60.
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += Utf8ToGbk("范");
  return text;
}

TEST_F(SchemaStream, EveryEmptyTableLoadsBackWithTheSameDefinitions) {
  for (const SchemaComponent& c : GcZjfComponents()) {
    SCOPED_TRACE(c.name);
    const auto table = Build(c.name);
    // Built tables are closed; opening creates the field objects that are saved.
    table->Open();
    const auto member = Member(*table);

    TMemTable loaded;
    // A bare TMemTable has no structure of its own, so everything checked below comes from the
    // member.
    Load(loaded, member);
    ASSERT_TRUE(loaded.Active());
    EXPECT_EQ(loaded.RecordCount(), 0);
    // Definitions are compared with the saved table's field count: stGLJHZ defines 26 but opens
    // with 37, and reloads with 37 definitions.
    ASSERT_EQ(loaded.FieldDefs().size(), table->FieldCount());
    ASSERT_EQ(loaded.FieldCount(), table->FieldCount());
    for (size_t i = 0; i < table->FieldCount(); ++i) {
      const TField& want = table->Fields(i);
      const TFieldDef& def = loaded.FieldDefs()[i];
      const TField& got = loaded.Fields(i);
      SCOPED_TRACE(want.FieldName());
      EXPECT_EQ(def.Name, want.FieldName());
      EXPECT_EQ(def.DataType, want.DataType());
      EXPECT_EQ(def.Size, want.Size());
      EXPECT_FALSE(def.Required);
      EXPECT_EQ(got.FieldName(), want.FieldName());
      EXPECT_EQ(got.DataType(), want.DataType());
      EXPECT_EQ(got.Size(), want.Size());
      EXPECT_EQ(got.DisplayName(), want.DisplayName());
      EXPECT_EQ(got.DisplayWidth(), want.DisplayWidth());
      EXPECT_EQ(got.FieldKind(), TFieldKind::fkData);
      EXPECT_FALSE(got.ReadOnly());
    }
    ASSERT_EQ(loaded.IndexDefs().size(), table->IndexDefs().size());
    for (size_t i = 0; i < table->IndexDefs().size(); ++i) {
      EXPECT_EQ(loaded.IndexDefs()[i].Name, table->IndexDefs()[i].Name);
      EXPECT_EQ(loaded.IndexDefs()[i].Fields, table->IndexDefs()[i].Fields);
      EXPECT_TRUE(loaded.IndexDefs()[i].Options.empty());
    }
  }
}

TEST_F(SchemaStream, StGljhzOpensWith37FieldsUntilAStoredMemberGivesItsOwn) {
  const auto stGljhz = Build("stGLJHZ");
  EXPECT_EQ(stGljhz->FieldDefs().size(), 26u);
  stGljhz->Open();
  // The extra 11 fields (jss to jj) exist only as field objects, added by Open.
  ASSERT_EQ(stGljhz->FieldCount(), 37u);
  EXPECT_EQ(stGljhz->Fields(26).FieldName(), "jss");
  EXPECT_EQ(stGljhz->Fields(36).FieldName(), "jj");

  // A member "st_GLJHZ_2" written with the 26 stored fields.
  const auto older = Build("mtGLJHZ");
  // mtGLJHZ has the same 26 fields, so its member stands for one stored with the older structure.
  older->Open();
  older->Append();
  older->FieldByName("cjbh").SetAsString("0001");
  older->FieldByName("scj").SetAsFloat(12.5);
  older->Post();
  const auto member = Member(*older);

  // Loading replaces the 37 open fields with the member's 26, dropping jss through jj.
  Load(*stGljhz, member);
  EXPECT_EQ(FieldNames(*stGljhz), FieldNames(*older));
  EXPECT_EQ(stGljhz->FieldDefs().size(), 26u);
  ASSERT_EQ(stGljhz->RecordCount(), 1);
  stGljhz->First();
  EXPECT_EQ(stGljhz->FieldByName("cjbh").AsString(), "0001");
  EXPECT_DOUBLE_EQ(stGljhz->FieldByName("scj").AsFloat(), 12.5);
  EXPECT_EQ(stGljhz->FindField("jss"), nullptr);
}

TEST_F(SchemaStream, StZjfTakesAMemberWithYyfw60WhileMtZjfKeeps80) {
  // A member "st_ZJF4" of the 17-field structure with yyfw 60, holding a
  // yyfw of 60 bytes.
  const auto writer = Build("stZJF");
  writer->Open();
  writer->Append();
  writer->FieldByName("mc").SetAsString("fee");
  writer->FieldByName("yyfw").SetAsString(WideText(40));  // 80 bytes, cut to 60
  writer->FieldByName("selected").SetAsBoolean(true);
  writer->Post();
  const auto member = Member(*writer);

  const auto stZjf = Build("stZJF");
  const auto mtZjf = Build("mtZJF");
  stZjf->Open();  // both are open after creation
  mtZjf->Open();
  Load(*stZjf, member);
  ASSERT_EQ(stZjf->FieldCount(), 17u);
  EXPECT_EQ(stZjf->FieldByName("yyfw").Size(), 60);
  EXPECT_EQ(mtZjf->FieldByName("yyfw").Size(), 80);
  ASSERT_EQ(stZjf->RecordCount(), 1);
  stZjf->First();
  // 60 bytes kept of 80, i.e. 30 of the 40 two-byte characters.
  EXPECT_EQ(stZjf->FieldByName("yyfw").AsString(), WideText(30));

  // The two structures line up field by field, and mtZJF holds the longer text.
  ASSERT_EQ(FieldNames(*mtZjf), FieldNames(*stZjf));
  mtZjf->Append();
  // Copies by position, which the name check above makes valid.
  for (size_t i = 0; i < stZjf->FieldCount(); ++i) mtZjf->Fields(i).SetValue(stZjf->Fields(i).Value());
  mtZjf->Post();
  EXPECT_EQ(mtZjf->FieldByName("mc").AsString(), "fee");
  EXPECT_TRUE(mtZjf->FieldByName("selected").AsBoolean());
  mtZjf->Edit();
  mtZjf->FieldByName("yyfw").SetAsString(WideText(40));
  mtZjf->Post();
  // 80 bytes fit mtZJF's yyfw of 80, so the full 40 characters survive.
  EXPECT_EQ(mtZjf->FieldByName("yyfw").AsString(), WideText(40));
}

TEST_F(SchemaStream, MtGckkWritesItsRowsInNodeTypeOrder) {
  const auto mtGckk = Build("mtGCKK");
  mtGckk->Open();
  // Ids are assigned 1 to 4 in this order: id 1 nt 3, id 2 nt 1, id 3 nt 2, id 4 nt 1.
  for (int nodeType : {3, 1, 2, 1}) {
    mtGckk->Append();
    mtGckk->FieldByName("nodetype").SetAsInteger(nodeType);
    mtGckk->FieldByName("MC").SetAsString("n" + std::to_string(nodeType));
    mtGckk->Post();
  }
  // mtGCKK's current index is mtGCKKIndexNodetype and the stored format saves using the index, so
  // rows go out sorted by nodetype.
  const auto member = Member(*mtGckk);

  TMemTable loaded;
  Load(loaded, member);
  std::vector<int64_t> nodeTypes;
  std::vector<int64_t> ids;
  for (loaded.First(); !loaded.Eof(); loaded.Next()) {
    nodeTypes.push_back(loaded.FieldByName("nodetype").AsInteger());
    ids.push_back(loaded.FieldByName("id").AsInteger());
  }
  EXPECT_EQ(nodeTypes, (std::vector<int64_t>{1, 1, 2, 3}));
  // Sorted by nodetype, 1,1,2,3 gives ids 2,4,3,1: the two nodetype-1 rows keep their append
  // order.
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 4, 3, 1}));  // equal keys keep their order
  ASSERT_EQ(loaded.IndexDefs().size(), 1u);
  EXPECT_EQ(loaded.IndexDefs()[0].Name, "mtGCKKIndexNodetype");
}

}  // namespace
}  // namespace projectdb
