// The tables of the GC ZJF data module compared with their lists: the
// components and their settings, the field definitions and field objects of
// every structure, the index definitions, the settings every table stores,
// and the stored settings of the table stream format. The lists below are
// written as the schema's own tables, one row per field.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "schema/bin_format_settings.h"
#include "schema_test_support.h"

namespace projectdb {
namespace {

using testing::BuildTable;
using testing::ComponentNamed;

// #, FieldName, type, size, display label, DisplayFormat, Precision,
// DisplayWidth (0 and "": not shown).
struct FieldRow {
  // One-based position of the field in its structure; ExpectDefinitions asserts it equals the
  // row's index plus one, so a skipped or repeated row fails there.
  int no;
  const char* name;
  const char* type;
  // Declared size; 0 for types that take no size (Integer, Float, Memo, Boolean, AutoInc,
  // LargeInt, Date), and only String rows carry a length.
  int32_t size;
  // Expected label in UTF-8; ExpectFieldObjects converts the field's GBK label before comparing,
  // so these literals stay readable.
  const char* label;
  const char* displayFormat;
  // 0 stands for the field's default precision: ExpectFieldObjects then expects
  // TField::kDefaultPrecision instead of 0.
  int32_t precision;
  // 0 stands for the default width: ExpectFieldObjects then expects DefaultDisplayWidth(type,
  // size), e.g. kModules' fileid (String 6).
  int32_t displayWidth;
};
using FieldRows = std::vector<FieldRow>;

// ZJF structure (mtZJF and stZJF); no display labels.
struct ZjfRow {
  // Shared by both ZJF tables; only the size differs between them, so one list with two size
  // columns stands for both.
  int no;
  const char* name;
  const char* type;
  // Size in mtZJF; for yyfw this is 80, the only row where the two columns differ.
  int32_t sizeInMtZjf;
  // Size in stZJF; yyfw is 60 here, which SchemaStream checks by loading a stored member.
  int32_t sizeInStZjf;
};
// clang-format off
const ZjfRow kZjf[] = {
    {1,  "id",       "AutoInc", 0,  0},
    {2,  "fylb",     "Integer", 0,  0},
    {3,  "bl",       "String",  12, 12},
    {4,  "bm",       "String",  12, 12},
    {5,  "mc",       "String",  60, 60},
    {6,  "rgid",     "Integer", 0,  0},
    {7,  "rgfl",     "Float",   0,  0},
    {8,  "clid",     "Integer", 0,  0},
    {9,  "clfl",     "Float",   0,  0},
    {10, "jxid",     "Integer", 0,  0},
    {11, "jxfl",     "Float",   0,  0},
    {12, "qtid",     "Integer", 0,  0},
    {13, "qtfl",     "Float",   0,  0},
    {14, "jslb",     "Integer", 0,  0},
    {15, "yyfw",     "String",  80, 60},
    {16, "txh",      "String",  12, 12},
    {17, "selected", "Boolean", 0,  0},
};

// 37 rows: mtGLJHZ and the definitions of stGLJHZ take the first 26 (through gyjqf), while
// stGLJHZ's field objects take all 37, so rows 27 to 37 exist only as fields.
const FieldRows kGljhz = {
    {1,  "cjbh",    "String",  20, "材机编号",   "",      0, 0},
    {2,  "cjmc",    "String",  60, "材机名称",   "",      0, 0},
    {3,  "xhgg",    "String",  50, "型号规格",   "",      0, 0},
    {4,  "dw",      "String",  12, "单位",       "",      0, 0},
    {5,  "cjlb",    "Integer", 0,  "材机类别",   "",      0, 0},
    {6,  "ckj",     "Float",   0,  "参考价",     "0.00",  2, 0},
    {7,  "gyj",     "Float",   0,  "",           "",      0, 0},
    {8,  "yj",      "Float",   0,  "",           "",      0, 0},
    {9,  "scj",     "Float",   0,  "市场价",     "0.00",  2, 0},
    {10, "fbxhl",   "Float",   0,  "分部消耗量", "0.000", 3, 0},
    {11, "csxhl",   "Float",   0,  "措施消耗量", "0.000", 3, 0},
    {12, "jgxhl",   "Float",   0,  "甲供量",     "",      0, 0},
    {13, "cd",      "Memo",    0,  "产地",       "",      0, 0},
    {14, "bz",      "Memo",    0,  "备注",       "",      0, 0},
    {15, "sfsc",    "Boolean", 0,  "O",          "",      0, 0},
    {16, "gcf",     "Boolean", 0,  "供材方",     "",      0, 0},
    {17, "cjphb",   "Memo",    0,  "",           "",      0, 0},
    {18, "cjbh2",   "String",  20, "材机编码2",  "",      0, 0},
    {19, "cjlb2",   "Integer", 0,  "类别2",      "",      0, 0},
    {20, "scxs",    "Float",   0,  "三材系数",   "",      0, 0},
    {21, "hash",    "Integer", 0,  "",           "",      0, 0},
    {22, "clkid",   "Integer", 0,  "材料库代号", "",      0, 0},
    {23, "options", "Memo",    0,  "厂家",       "",      0, 0},
    {24, "djqf",    "Memo",    0,  "",           "",      0, 0},
    {25, "yjqf",    "Memo",    0,  "",           "",      0, 0},
    {26, "gyjqf",   "Memo",    0,  "",           "",      0, 0},
    {27, "jss",     "Memo",    0,  "计算式",     "",      0, 0},
    {28, "aa",      "Float",   0,  "a",          "",      0, 0},
    {29, "bb",      "Float",   0,  "b",          "",      0, 0},
    {30, "cc",      "Float",   0,  "c",          "",      0, 0},
    {31, "dd",      "Float",   0,  "d",          "",      0, 0},
    {32, "ee",      "Float",   0,  "e",          "",      0, 0},
    {33, "ff",      "Float",   0,  "f",          "",      0, 0},
    {34, "gg",      "Float",   0,  "g",          "",      0, 0},
    {35, "hh",      "Float",   0,  "h",          "",      0, 0},
    {36, "ii",      "Float",   0,  "i",          "",      0, 0},
    {37, "jj",      "Float",   0,  "j",          "",      0, 0},
};

// GCKK structure; the labels are those of mtGCKK's field objects.
const FieldRows kGckk = {
    {1, "id",        "AutoInc",  0,   "",       "", 0, 0},
    {2, "pid",       "Integer",  0,   "",       "", 0, 0},
    {3, "level",     "Integer",  0,   "",       "", 0, 0},
    {4, "nodetype",  "Integer",  0,   "",       "", 0, 0},
    {5, "MC",        "String",   30,  "名称",   "", 0, 0},
    {6, "Content",   "String",   120, "内容",   "", 0, 0},
    {7, "YYH",       "String",   10,  "引用号", "", 0, 0},
    {8, "LB",        "LargeInt", 0,   "",       "", 0, 0},
    {9, "TextValue", "Memo",     0,   "",       "", 0, 0},
};

// Only mc and dh set a display width (30 and 10); the other rows fall back to DefaultDisplayWidth.
const FieldRows kModules = {
    {1, "xh",       "Integer", 0,  "序号",     "", 0, 0},
    {2, "mc",       "String",  30, "费用名称", "", 0, 30},
    {3, "dh",       "String",  10, "代号",     "", 0, 10},
    {4, "fileid",   "String",  6,  "模板后缀", "", 0, 0},
    {5, "comments", "Memo",    0,  "",         "", 0, 0},
    {6, "setting",  "Memo",    0,  "",         "", 0, 0},
};

// Used whole for mtFBFX's definitions and fields and for st_FBFX4's definitions; gcl, dj and hj
// carry precision 5, dergf to dejxf precision 2.
const FieldRows kFbfx = {
    {1,  "ID",       "AutoInc", 0,  "",               "",                        0, 0},
    {2,  "pid",      "Integer", 0,  "",               "",                        0, 0},
    {3,  "level",    "Integer", 0,  "",               "",                        0, 0},
    {4,  "nodetype", "Integer", 0,  "",               "",                        0, 0},
    {5,  "xh",       "String",  20, "序号",           "",                        0, 0},
    {6,  "bm",       "String",  30, "编码",           "",                        0, 0},
    {7,  "hsbz",     "Integer", 0,  "",               "",                        0, 0},
    {8,  "jdlb",     "Integer", 0,  "",               "",                        0, 0},
    {9,  "mc",       "Memo",    0,  "名称",           "",                        0, 0},
    {10, "dw",       "String",  12, "单位",           "",                        0, 0},
    {11, "dwbj",     "Integer", 0,  "",               "",                        0, 0},
    {12, "jsjc",     "String",  60, "计算式",         "",                        0, 0},
    {13, "gclbds",   "Memo",    0,  "工程量计算式",   "",                        0, 0},
    {14, "gcl",      "Float",   0,  "工程量",         "#.#######;-#.#######;-;", 5, 0},
    {15, "dj",       "Float",   0,  "单价",           "",                        5, 0},
    {16, "hj",       "Float",   0,  "合价",           "",                        5, 0},
    {17, "oldgcl",   "Float",   0,  "原量",           "#.####;-#.####;-;",       0, 0},
    {18, "oldhj",    "Float",   0,  "原价",           "0.00",                    0, 0},
    {19, "jjzb",     "String",  12, "经济指标",       "",                        0, 0},
    {20, "txh",      "String",  12, "特项",           "",                        0, 0},
    {21, "yyh",      "String",  12, "引用号",         "",                        0, 0},
    {22, "bz",       "Memo",    0,  "备注",           "",                        0, 0},
    {23, "xmtz",     "Memo",    0,  "项目特征",       "",                        0, 0},
    {24, "gcnr",     "Memo",    0,  "工程内容",       "",                        0, 0},
    {25, "jsgz",     "Memo",    0,  "计算规则",       "",                        0, 0},
    {26, "sjsm",     "Memo",    0,  "审计说明",       "",                        0, 0},
    {27, "zmglj",    "Memo",    0,  "子目工料机",     "",                        0, 0},
    {28, "hsnr",     "Memo",    0,  "",               "",                        0, 0},
    {29, "qfcx",     "Memo",    0,  "",               "",                        0, 0},
    {30, "xmtzzy",   "Memo",    0,  "",               "",                        0, 0},
    {31, "gcnrzy",   "Memo",    0,  "",               "",                        0, 0},
    {32, "zy",       "Integer", 0,  "",               "",                        0, 0},
    {33, "cm",       "Integer", 0,  "",               "",                        0, 0},
    {34, "zm",       "Integer", 0,  "",               "",                        0, 0},
    {35, "jm",       "Integer", 0,  "",               "",                        0, 0},
    {36, "lsm",      "Integer", 0,  "",               "",                        0, 0},
    {37, "xtkid",    "Integer", 0,  "",               "",                        0, 0},
    {38, "dergf",    "Float",   0,  "定额人工费",     "0.00",                    2, 0},
    {39, "declf",    "Float",   0,  "定额材料费",     "0.00",                    2, 0},
    {40, "dejxf",    "Float",   0,  "定额机械费",     "0.00",                    2, 0},
    {41, "deczjxf",  "Float",   0,  "定额垂直机械费", "",                        0, 0},
    {42, "deqtf",    "Float",   0,  "定额其他费",     "",                        0, 0},
    {43, "deglf",    "Float",   0,  "定额管理费",     "",                        0, 0},
    {44, "f1",       "Float",   0,  "",               "",                        0, 0},
    {45, "f2",       "Float",   0,  "",               "",                        0, 0},
    {46, "f3",       "Float",   0,  "",               "",                        0, 0},
    {47, "f4",       "Float",   0,  "",               "",                        0, 0},
    {48, "f5",       "Float",   0,  "",               "",                        0, 0},
    {49, "f6",       "Float",   0,  "",               "",                        0, 0},
    {50, "f7",       "Float",   0,  "",               "",                        0, 0},
    {51, "f8",       "Float",   0,  "",               "",                        0, 0},
    {52, "f9",       "Float",   0,  "",               "",                        0, 0},
    {53, "f10",      "Float",   0,  "",               "",                        0, 0},
    {54, "f11",      "Float",   0,  "",               "",                        0, 0},
    {55, "f12",      "Float",   0,  "",               "",                        0, 0},
    {56, "f13",      "Float",   0,  "",               "",                        0, 0},
    {57, "f14",      "Float",   0,  "",               "",                        0, 0},
    {58, "f15",      "Float",   0,  "",               "",                        0, 0},
    {59, "f16",      "Float",   0,  "",               "",                        0, 0},
    {60, "dRgfDj",   "Float",   0,  "",               "",                        0, 0},
    {61, "dClfDj",   "Float",   0,  "",               "",                        0, 0},
    {62, "dJxfDj",   "Float",   0,  "",               "",                        0, 0},
    {63, "qtfDj",    "Float",   0,  "",               "",                        0, 0},
    {64, "sRgfDj",   "Date",    0,  "",               "",                        0, 0},
    {65, "sClfDj",   "Float",   0,  "",               "",                        0, 0},
    {66, "sJxfDj",   "Float",   0,  "",               "",                        0, 0},
    {67, "ZcfDj",    "Float",   0,  "",               "",                        0, 0},
    {68, "sbfDj",    "Float",   0,  "",               "",                        0, 0},
    {69, "dj10",     "Float",   0,  "",               "",                        0, 0},
    {70, "dj11",     "Float",   0,  "",               "",                        0, 0},
    {71, "dj12",     "Float",   0,  "",               "",                        0, 0},
};
// clang-format on

FieldRows ZjfRows(bool stZjf) {
  // Builds FieldRows from kZjf with no label or display settings; e.g. row 15 yyfw becomes String
  // 60 when stZjf is true and String 80 otherwise.
  FieldRows rows;
  for (const ZjfRow& z : kZjf)
    rows.push_back({z.no, z.name, z.type, stZjf ? z.sizeInStZjf : z.sizeInMtZjf, "", "", 0, 0});
  return rows;
}

// Copies the first n rows; n must not exceed rows.size(), since the end iterator is not checked.
// Called only with 26 on the 37 rows of kGljhz.
FieldRows First(const FieldRows& rows, size_t n) {
  return FieldRows(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
}

// The rows as fields made from definitions alone have them: no display
// label or settings.
FieldRows WithoutDisplaySettings(FieldRows rows) {
  // Clears every display column, so ExpectFieldObjects falls back to the default precision and
  // width for each row; takes the rows by value and leaves the caller's list untouched.
  for (FieldRow& r : rows) {
    r.label = "";
    r.displayFormat = "";
    r.precision = 0;
    r.displayWidth = 0;
  }
  return rows;
}

// The field definitions and field objects each table is created with.
struct Design {
  // Component name as looked up by BuildTable and DesignOf.
  const char* component;
  FieldRows definitions;
  // stGCKK and st_FBFX4 have none; their fields come only from Open, which
  // TablesWithDefinitionsOnlyOpenWithFieldsMadeFromThem checks.
  FieldRows fieldObjects;  // empty: definitions only
};

// Built once on first call and kept for the test run; its nine entries must match
// GcZjfComponents() in count, which the field test asserts.
const std::vector<Design>& Designs() {
  // stGCKK's definitions are kGckk without labels, whereas mtGCKK's fields keep them; stGLJHZ
  // defines 26 fields but its field objects hold all 37.
  static const std::vector<Design> designs = {
      {"mtZJF", ZjfRows(false), ZjfRows(false)},
      {"stZJF", ZjfRows(true), ZjfRows(true)},
      {"mtGLJHZ", First(kGljhz, 26), First(kGljhz, 26)},
      {"stGLJHZ", First(kGljhz, 26), kGljhz},
      {"stGCKK", WithoutDisplaySettings(kGckk), {}},
      {"mtGCKK", kGckk, kGckk},
      {"stModules", kModules, kModules},
      {"mtFBFX", kFbfx, kFbfx},
      {"st_FBFX4", kFbfx, {}},
  };
  return designs;
}

// Linear search by name; an unknown component throws std::out_of_range, so a renamed component
// fails the test rather than comparing against an empty design.
const Design& DesignOf(const std::string& component) {
  for (const Design& d : Designs()) {
    if (d.component == component) return d;
  }
  throw std::out_of_range("no design for " + component);
}

struct IndexRow {
  // Index name as stored in the table's IndexDefs.
  const char* name;
  // Field list of the index, compared as a string, e.g. "Cjbh" or "ID".
  const char* fields;
};

// Stands in for the two ProgressFlags sets any row uses;
// TablesCarryTheirIndexDefinitionsAndSettings expands All into the three codes.
enum class Progress { All, None };  // [mtpcLoad, mtpcSave, mtpcCopy] or []

// component, class, TableName, with BexoDB, open after creation, index
// definitions, further settings.
struct ComponentRow {
  // Rows appear in the order GcZjfComponents() returns them; the first test compares by position.
  const char* name;
  // Compared against the component's kind: ProjectTable maps to "TBexoMemTable", every other kind
  // to "TMemTable".
  const char* cls;
  const char* tableName;
  // Compared with SchemaComponent::registered; st_FBFX4 is a TBexoMemTable with this false,
  // attached to mtFBFX instead.
  bool withBexoDB;
  bool openAfterCreation;
  std::vector<IndexRow> indexes;
  // Only mtGCKK names a current index; the others leave it empty and use the plain field list.
  const char* indexName;
  // Expected result of CurrentIndexFields, so for mtGCKK it is the named index's "NodeType", not
  // IndexFieldNames.
  const char* indexFieldNames;
  const char* sortFields;
  TVersioningMode versioningMode;
  bool autoCalcFields;
  // 1 for every table except mtFBFX and st_FBFX4, which take 3.
  int attachMaxCount;
  Progress progressFlags;
  // Name of the component this table is attached to; empty when not attached.
  const char* attachedTo;
};

// Read from a freshly constructed TMemTable, so these rows expect whatever default the table class
// has rather than a fixed mode.
const auto kDefaultVersioning = TMemTable().VersioningMode;  // what a new table has
// Only mtGLJHZ and mtGCKK use this mode.
constexpr auto kSinceCheckPoint = TVersioningMode::mtvmAllSinceCheckPoint;

// Built once; TablesCarryTheirIndexDefinitionsAndSettings iterates these rows, and the first test
// compares them by position with GcZjfComponents().
const std::vector<ComponentRow>& ComponentRows() {
  // clang-format off
  static const std::vector<ComponentRow> rows = {
      // component, class, TableName, with BexoDB, open after creation, index definitions;
      //   IndexName, IndexFieldNames, SortFields, VersioningMode, AutoCalcFields, AttachMaxCount,
      //   ProgressFlags, AttachedTo
      {"mtZJF",     "TMemTable",  "",           false, true,  {},
         "",                    "",             "",        kDefaultVersioning, true,  1, Progress::All,  ""},
      {"stZJF",     "TBexoMemTable", "st_ZJF4",    true,  true,  {},
         "",                    "",             "",        kDefaultVersioning, true,  1, Progress::All,  ""},
      {"mtGLJHZ",   "TBexoMemTable", "st_GLJHZ",   true,  false, {{"stGLJHZIndexCjbh", "Cjbh"}},
         "",                    "",             "",        kSinceCheckPoint,   false, 1, Progress::None, ""},
      {"stGLJHZ",   "TBexoMemTable", "st_GLJHZ_2", true,  false, {{"stGLJHZIndexCjbh", "Cjbh"}},
         "",                    "",             "",        kDefaultVersioning, false, 1, Progress::None, ""},
      {"stGCKK",    "TBexoMemTable", "stGCKK",     true,  false, {{"stGCKKIndexIID", "ID"}, {"stGCKKIndexYYH", "YYH"}},
         "",                    "",             "",        kDefaultVersioning, true,  1, Progress::All,  ""},
      {"mtGCKK",    "TMemTable",  "",           false, false, {{"mtGCKKIndexNodetype", "NodeType"}},
         "mtGCKKIndexNodetype", "NodeType",     "Level",   kSinceCheckPoint,   true,  1, Progress::All,  ""},
      {"stModules", "TBexoMemTable", "stModules",  true,  true,  {},
         "",                    "",             "xh",      kDefaultVersioning, true,  1, Progress::All,  ""},
      {"mtFBFX",    "TMemTable",  "",           false, false, {{"mtFBFXIndexID", "ID"}, {"mtFBFXIndexPid", "Pid"}},
         "",                    "",             "",        kDefaultVersioning, true,  3, Progress::None, ""},
      {"st_FBFX4",  "TBexoMemTable", "st_FBFX4",   false, false, {{"stFBFXIndexID", "ID"}},
         "",                    "",             "",        kDefaultVersioning, true,  3, Progress::None, "mtFBFX"},
  };
  // clang-format on
  return rows;
}

// The field list of the table's current index: the named index's, else the
// plain field list.
std::string CurrentIndexFields(const TMemTable& table) {
  // With no current index name, the plain field list is the answer; for every row but mtGCKK both
  // are empty, giving "".
  if (table.IndexName().empty()) return table.IndexFieldNames();
  for (const TIndexDef& def : table.IndexDefs()) {
    // For mtGCKK, IndexName "mtGCKKIndexNodetype" finds the definition whose Fields is "NodeType".
    if (def.Name == table.IndexName()) return def.Fields;
  }
  // A name with no definition returns a marker text instead of throwing, so the comparison fails
  // with the missing name in its message.
  return "(index " + table.IndexName() + " not defined)";
}

TEST(GcZjfSchema, ComponentsComeInCreationOrderWithTheirRows) {
  const auto components = GcZjfComponents();
  const auto& expected = ComponentRows();
  ASSERT_EQ(components.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const ComponentRow& e = expected[i];
    const SchemaComponent& c = components[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    // Class is not stored on the component; the kind is mapped to the class name so the row's
    // "TBexoMemTable" or "TMemTable" can be compared.
    EXPECT_EQ(c.kind == SchemaTableKind::ProjectTable ? "TBexoMemTable" : "TMemTable", std::string(e.cls));
    EXPECT_EQ(c.tableName, e.tableName);
    EXPECT_EQ(c.registered, e.withBexoDB);
    EXPECT_EQ(c.openAfterCreation, e.openAfterCreation);
    EXPECT_EQ(c.attachedTo, e.attachedTo);
  }
}

TEST(GcZjfSchema, TablesCarryTheirIndexDefinitionsAndSettings) {
  for (const ComponentRow& e : ComponentRows()) {
    SCOPED_TRACE(e.name);
    TBinaryStreamFormat format;
    const auto table = BuildTable(e.name, &format);
    EXPECT_EQ(table->Name, e.name);
    // Every built table is expected closed, including mtZJF, stZJF and stModules whose rows say
    // open after creation; that flag is checked only on the component in the first test.
    EXPECT_FALSE(table->Active());

    // ASSERT rather than EXPECT, because the loop below indexes IndexDefs by the expected count.
    ASSERT_EQ(table->IndexDefs().size(), e.indexes.size());
    for (size_t i = 0; i < e.indexes.size(); ++i) {
      const TIndexDef& def = table->IndexDefs()[i];
      EXPECT_EQ(def.Name, e.indexes[i].name);
      EXPECT_EQ(def.Fields, e.indexes[i].fields);
      EXPECT_TRUE(def.Options.empty());
    }
    EXPECT_EQ(table->IndexName(), e.indexName);
    EXPECT_EQ(CurrentIndexFields(*table), e.indexFieldNames);
    EXPECT_EQ(table->SortFields, e.sortFields);
    EXPECT_EQ(table->VersioningMode, e.versioningMode);
    EXPECT_EQ(table->AutoCalcFields, e.autoCalcFields);
    EXPECT_EQ(table->AttachMaxCount, e.attachMaxCount);
    const std::set<TProgressCode> all = {TProgressCode::mtpcLoad, TProgressCode::mtpcSave,
                                         TProgressCode::mtpcCopy};
    // Progress::All must give exactly mtpcLoad, mtpcSave and mtpcCopy; Progress::None an empty
    // set.
    EXPECT_EQ(table->ProgressFlags, e.progressFlags == Progress::All ? all : std::set<TProgressCode>{});
  }
}

TEST(GcZjfSchema, EveryTableStoresTheCommonSettings) {
  for (const SchemaComponent& c : GcZjfComponents()) {
    SCOPED_TRACE(c.name);
    TBinaryStreamFormat binFormat;
    const auto table = BuildTable(c.name, &binFormat);
    // Checks settings every table shares, iterating the components themselves rather than
    // ComponentRows so a component missing from the rows is still covered.
    EXPECT_TRUE(table->DesignActivation);
    EXPECT_TRUE(table->AttachedAutoRefresh);
    EXPECT_TRUE(table->SortOptions.empty());
    EXPECT_FALSE(table->PersistentBackup);
    EXPECT_TRUE(table->FilterOptions.empty());
    EXPECT_EQ(table->Version(), "4.04");
    EXPECT_EQ(table->LanguageID, 0);
    EXPECT_EQ(table->SortID, 0);
    EXPECT_EQ(table->SubLanguageID, 1);
    EXPECT_EQ(table->LocaleID, 1024);
    // The table must point at the very format object passed to BuildTable, not a copy, so later
    // changes to binFormat reach the table.
    EXPECT_EQ(table->DefaultFormat, &binFormat);
  }
}

void ExpectDefinitions(const TMemTable& table, const FieldRows& rows) {
  // ASSERT so the loop never indexes FieldDefs past its end.
  ASSERT_EQ(table.FieldDefs().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TFieldDef& def = table.FieldDefs()[i];
    SCOPED_TRACE(rows[i].no);
    ASSERT_EQ(rows[i].no, static_cast<int>(i + 1)) << "the list skips or repeats a row";
    EXPECT_EQ(def.Name, rows[i].name);
    // Type compared by name through FieldTypeName so failures print the same text as the rows.
    EXPECT_EQ(FieldTypeName(def.DataType), rows[i].type);
    EXPECT_EQ(def.Size, rows[i].size);
    EXPECT_FALSE(def.Required);
  }
}

void ExpectFieldObjects(TMemTable& table, const FieldRows& rows) {
  // An empty row list (definitions only) requires that no field objects exist before Open.
  ASSERT_EQ(table.FieldCount(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const FieldRow& r = rows[i];
    const TField& field = table.Fields(i);
    SCOPED_TRACE(r.no);
    EXPECT_EQ(field.FieldName(), r.name);
    EXPECT_EQ(FieldTypeName(field.DataType()), r.type);
    EXPECT_EQ(field.Size(), r.size);
    // The label is stored as GBK; converting to UTF-8 lets it match the literal, e.g. mtGCKK's MC
    // against "名称".
    EXPECT_EQ(GbkToUtf8(field.DisplayLabel()), r.label);
    EXPECT_EQ(field.DisplayFormat(), r.displayFormat);
    // Row precision 0 means the field must keep TField::kDefaultPrecision; e.g. kFbfx gcl expects
    // 5, oldgcl the default.
    EXPECT_EQ(field.Precision(), r.precision != 0 ? r.precision : TField::kDefaultPrecision);
    EXPECT_EQ(field.DisplayWidth(),
              r.displayWidth != 0 ? r.displayWidth : DefaultDisplayWidth(field.DataType(), field.Size()));
    // Memo fields must also report a memo blob type; other types are not checked here.
    if (field.DataType() == TFieldType::ftMemo) {
      EXPECT_EQ(field.BlobType(), TFieldType::ftMemo);
    }
    EXPECT_FALSE(field.Required());
    EXPECT_FALSE(field.ReadOnly());
    EXPECT_TRUE(field.Visible());
    EXPECT_EQ(field.FieldKind(), TFieldKind::fkData);
  }
}

TEST(GcZjfSchema, TablesHaveTheFieldDefinitionsAndFieldObjectsOfTheirStructures) {
  // Guards against a component without a design: DesignOf would throw for it, but here the counts
  // must match first.
  ASSERT_EQ(Designs().size(), GcZjfComponents().size());
  for (const Design& d : Designs()) {
    SCOPED_TRACE(d.component);
    TBinaryStreamFormat format;
    const auto table = BuildTable(d.component, &format);
    // Each table is checked twice: its definitions, then its field objects, which may differ
    // (stGLJHZ has 26 and 37).
    ExpectDefinitions(*table, d.definitions);
    ExpectFieldObjects(*table, d.fieldObjects);
  }
}

TEST(GcZjfSchema, TablesWithDefinitionsOnlyOpenWithFieldsMadeFromThem) {
  // These two have definitions but no field objects until Open, which must make one field per
  // definition.
  for (const char* name : {"stGCKK", "st_FBFX4"}) {
    SCOPED_TRACE(name);
    TBinaryStreamFormat format;
    const auto table = BuildTable(name, &format);
    table->Open();
    // Fields made by Open carry no label or display settings, so st_FBFX4's labelled definitions
    // are stripped before comparing; stGCKK's are already stripped.
    ExpectFieldObjects(*table, WithoutDisplaySettings(DesignOf(name).definitions));
  }
}

TEST(GcZjfSchema, ApplyingASecondDesignLeavesNothingOfTheFirst) {
  TBinaryStreamFormat format;
  // Each first design leaves something stModules must clear: indexes (mtGCKK one, mtFBFX two,
  // stGLJHZ one), mtGCKK's current index and "Level" sort, stGLJHZ's 37 fields.
  for (const char* first : {"mtGCKK", "mtFBFX", "stGLJHZ"}) {
    SCOPED_TRACE(first);
    // One format object serves all three iterations, as a reused table shares it.
    auto reused = BuildTable(first, &format);
    ApplySchema(*reused, ComponentNamed("stModules"), &format);
    // A table built directly from stModules gives the reference settings the reused one must
    // match.
    const auto fresh = BuildTable("stModules", &format);
    EXPECT_EQ(reused->Name, fresh->Name);
    ExpectDefinitions(*reused, DesignOf("stModules").definitions);
    ExpectFieldObjects(*reused, DesignOf("stModules").fieldObjects);
    // stModules defines no indexes, so any left here would come from the first design.
    EXPECT_TRUE(reused->IndexDefs().empty());
    EXPECT_EQ(reused->IndexName(), fresh->IndexName());
    EXPECT_EQ(reused->IndexFieldNames(), fresh->IndexFieldNames());
    EXPECT_EQ(reused->SortFields, fresh->SortFields);
    EXPECT_EQ(reused->VersioningMode, fresh->VersioningMode);
    EXPECT_EQ(reused->AutoCalcFields, fresh->AutoCalcFields);
    EXPECT_EQ(reused->AttachMaxCount, fresh->AttachMaxCount);
    EXPECT_EQ(reused->ProgressFlags, fresh->ProgressFlags);
  }
}

// The flag sets of BinFormat as stored: each set with the members that are on.
struct FlagSetRow {
  // Set name, used only as the trace label.
  const char* set;
  // Every flag the set can hold, each of which is checked below.
  std::vector<TStreamFlag> members;  // all the set can hold
  // Flags that must be on after ApplyBinFormatSettings; any member not listed must be off.
  std::vector<TStreamFlag> stored;
};

TEST(BinFormat, HasTheStoredFlagSetsVersionAndBufferSize) {
  const std::vector<FlagSetRow> rows = {
      {"sfUsingIndex", {sfSaveUsingIndex}, {sfSaveUsingIndex}},
      {"sfData", {sfSaveData, sfLoadData}, {sfSaveData, sfLoadData}},
      {"sfCalculated", {sfSaveCalculated, sfLoadCalculated}, {}},
      {"sfLookup", {sfSaveLookup, sfLoadLookup}, {}},
      {"sfNonVisible", {sfSaveNonVisible, sfLoadNonVisible}, {sfSaveNonVisible, sfLoadNonVisible}},
      {"sfBlobs", {sfSaveBlobs, sfLoadBlobs}, {sfSaveBlobs, sfLoadBlobs}},
      {"sfDef", {sfSaveDef, sfLoadDef}, {sfSaveDef, sfLoadDef}},
      {"sfIndexDef", {sfSaveIndexDef, sfLoadIndexDef}, {sfSaveIndexDef, sfLoadIndexDef}},
      {"sfFiltered", {sfSaveFiltered}, {sfSaveFiltered}},
      {"sfIgnoreRange", {sfSaveIgnoreRange}, {sfSaveIgnoreRange}},
      {"sfIgnoreMasterDetail", {sfSaveIgnoreMasterDetail}, {sfSaveIgnoreMasterDetail}},
      {"sfDeltas", {sfSaveDeltas, sfLoadDeltas}, {}},
      {"sfDontFilterDeltas", {sfSaveDontFilterDeltas}, {}},
      {"sfAppend", {sfSaveAppend, sfSaveInsert}, {}},
      {"sfFieldKind", {sfSaveFieldKind, sfLoadFieldKind}, {sfSaveFieldKind}},
      {"sfFromStart", {sfLoadFromStart}, {sfLoadFromStart}},
  };
  // Start from the opposite of every stored flag, so nothing passes by default.
  TBinaryStreamFormat binFormat;
  binFormat.Flags = ~kDefaultStreamFlags;
  // Set away from the expected 16384, so the check below proves ApplyBinFormatSettings sets the
  // buffer size itself.
  binFormat.SetBufferSize(65536);
  ApplyBinFormatSettings(binFormat);
  for (const FlagSetRow& row : rows) {
    SCOPED_TRACE(row.set);
    for (TStreamFlag member : row.members) {
      // Linear search; the lists hold at most two flags. E.g. sfFieldKind: sfSaveFieldKind must be
      // on, sfLoadFieldKind off.
      const bool stored = std::find(row.stored.begin(), row.stored.end(), member) != row.stored.end();
      EXPECT_EQ(binFormat.Has(member), stored) << "member " << member;
    }
  }
  EXPECT_EQ(binFormat.GetFormatVersion(), "3.00");
  EXPECT_EQ(binFormat.BufferSize(), 16384);
}

}  // namespace
}  // namespace projectdb
