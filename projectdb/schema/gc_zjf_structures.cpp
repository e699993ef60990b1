/*
 * Holds the constant field rows of the five structures the GC ZJF tables are built from, each
 * exposed as a SchemaStructure that names a structure and spans its rows. The arrays have static
 * storage in an anonymous namespace, so the spans in the exported structures stay valid for the
 * whole run. ApplySchema takes a component's leading rows as field definitions and field objects.
 * It sets a display setting only where the row's label, format, precision or width is non-empty or
 * non-zero. Static asserts tie each array's length to the count its header publishes.
 */
#include "schema/gc_zjf_structures.h"

#include <iterator>

namespace projectdb {
namespace {

using enum TFieldType;

// Columns: FieldName, type, size, display label, DisplayFormat, Precision,
// DisplayWidth (0 and empty: not set).

// clang-format off
constexpr SchemaField kZjfFields[] = {
    {"id",       ftAutoInc, 0,  "", "", 0, 0},
    {"fylb",     ftInteger, 0,  "", "", 0, 0},
    {"bl",       ftString,  12, "", "", 0, 0},
    {"bm",       ftString,  12, "", "", 0, 0},
    {"mc",       ftString,  60, "", "", 0, 0},
    {"rgid",     ftInteger, 0,  "", "", 0, 0},
    {"rgfl",     ftFloat,   0,  "", "", 0, 0},
    {"clid",     ftInteger, 0,  "", "", 0, 0},
    {"clfl",     ftFloat,   0,  "", "", 0, 0},
    {"jxid",     ftInteger, 0,  "", "", 0, 0},
    {"jxfl",     ftFloat,   0,  "", "", 0, 0},
    {"qtid",     ftInteger, 0,  "", "", 0, 0},
    {"qtfl",     ftFloat,   0,  "", "", 0, 0},
    {"jslb",     ftInteger, 0,  "", "", 0, 0},
    {"yyfw",     ftString,  80, "", "", 0, 0},
    {"txh",      ftString,  12, "", "", 0, 0},
    {"selected", ftBoolean, 0,  "", "", 0, 0},
};

constexpr SchemaField kGljhzFields[] = {
    {"cjbh",    ftString,  20, "材机编号",   "",      0, 0},
    {"cjmc",    ftString,  60, "材机名称",   "",      0, 0},
    {"xhgg",    ftString,  50, "型号规格",   "",      0, 0},
    {"dw",      ftString,  12, "单位",       "",      0, 0},
    {"cjlb",    ftInteger, 0,  "材机类别",   "",      0, 0},
    {"ckj",     ftFloat,   0,  "参考价",     "0.00",  2, 0},
    {"gyj",     ftFloat,   0,  "",           "",      0, 0},
    {"yj",      ftFloat,   0,  "",           "",      0, 0},
    {"scj",     ftFloat,   0,  "市场价",     "0.00",  2, 0},
    {"fbxhl",   ftFloat,   0,  "分部消耗量", "0.000", 3, 0},
    {"csxhl",   ftFloat,   0,  "措施消耗量", "0.000", 3, 0},
    {"jgxhl",   ftFloat,   0,  "甲供量",     "",      0, 0},
    {"cd",      ftMemo,    0,  "产地",       "",      0, 0},
    {"bz",      ftMemo,    0,  "备注",       "",      0, 0},
    {"sfsc",    ftBoolean, 0,  "O",          "",      0, 0},
    {"gcf",     ftBoolean, 0,  "供材方",     "",      0, 0},
    {"cjphb",   ftMemo,    0,  "",           "",      0, 0},
    {"cjbh2",   ftString,  20, "材机编码2",  "",      0, 0},
    {"cjlb2",   ftInteger, 0,  "类别2",      "",      0, 0},
    {"scxs",    ftFloat,   0,  "三材系数",   "",      0, 0},
    {"hash",    ftInteger, 0,  "",           "",      0, 0},
    {"clkid",   ftInteger, 0,  "材料库代号", "",      0, 0},
    {"options", ftMemo,    0,  "厂家",       "",      0, 0},
    {"djqf",    ftMemo,    0,  "",           "",      0, 0},
    {"yjqf",    ftMemo,    0,  "",           "",      0, 0},
    {"gyjqf",   ftMemo,    0,  "",           "",      0, 0},
    // Field objects of stGLJHZ only, beyond its stored definitions.
    {"jss",     ftMemo,    0,  "计算式",     "",      0, 0},
    {"aa",      ftFloat,   0,  "a",          "",      0, 0},
    {"bb",      ftFloat,   0,  "b",          "",      0, 0},
    {"cc",      ftFloat,   0,  "c",          "",      0, 0},
    {"dd",      ftFloat,   0,  "d",          "",      0, 0},
    {"ee",      ftFloat,   0,  "e",          "",      0, 0},
    {"ff",      ftFloat,   0,  "f",          "",      0, 0},
    {"gg",      ftFloat,   0,  "g",          "",      0, 0},
    {"hh",      ftFloat,   0,  "h",          "",      0, 0},
    {"ii",      ftFloat,   0,  "i",          "",      0, 0},
    {"jj",      ftFloat,   0,  "j",          "",      0, 0},
};

// Nine rows shared by a project table and a plain table; TextValue, like every ftMemo row, also
// gets ftMemo as its blob type, and LB is the only 64-bit integer field in these structures.
constexpr SchemaField kGckkFields[] = {
    {"id",        ftAutoInc,  0,   "",       "", 0, 0},
    {"pid",       ftInteger,  0,   "",       "", 0, 0},
    {"level",     ftInteger,  0,   "",       "", 0, 0},
    {"nodetype",  ftInteger,  0,   "",       "", 0, 0},
    {"MC",        ftString,   30,  "名称",   "", 0, 0},
    {"Content",   ftString,   120, "内容",   "", 0, 0},
    {"YYH",       ftString,   10,  "引用号", "", 0, 0},
    {"LB",        ftLargeint, 0,   "",       "", 0, 0},
    {"TextValue", ftMemo,     0,   "",       "", 0, 0},
};

// Six rows; mc and dh are the only rows in these structures with a display width, each equal to
// its byte size (30 and 10), while fileid holds at most 6 bytes.
constexpr SchemaField kModulesFields[] = {
    {"xh",       ftInteger, 0,  "序号",     "", 0, 0},
    {"mc",       ftString,  30, "费用名称", "", 0, 30},
    {"dh",       ftString,  10, "代号",     "", 0, 10},
    {"fileid",   ftString,  6,  "模板后缀", "", 0, 0},
    {"comments", ftMemo,    0,  "",         "", 0, 0},
    {"setting",  ftMemo,    0,  "",         "", 0, 0},
};

// Seventy-one rows. gcl sets both a sectioned display format and precision 5; dj and hj set only
// precision 5, so they keep the field's default format; oldgcl and oldhj set only a format, so
// they keep the default precision. dergf, declf and dejxf each show format 0.00 with precision 2.
constexpr SchemaField kFbfxFields[] = {
    {"ID",       ftAutoInc, 0,  "",               "",                        0, 0},
    {"pid",      ftInteger, 0,  "",               "",                        0, 0},
    {"level",    ftInteger, 0,  "",               "",                        0, 0},
    {"nodetype", ftInteger, 0,  "",               "",                        0, 0},
    {"xh",       ftString,  20, "序号",           "",                        0, 0},
    {"bm",       ftString,  30, "编码",           "",                        0, 0},
    {"hsbz",     ftInteger, 0,  "",               "",                        0, 0},
    {"jdlb",     ftInteger, 0,  "",               "",                        0, 0},
    {"mc",       ftMemo,    0,  "名称",           "",                        0, 0},
    {"dw",       ftString,  12, "单位",           "",                        0, 0},
    {"dwbj",     ftInteger, 0,  "",               "",                        0, 0},
    {"jsjc",     ftString,  60, "计算式",         "",                        0, 0},
    {"gclbds",   ftMemo,    0,  "工程量计算式",   "",                        0, 0},
    {"gcl",      ftFloat,   0,  "工程量",         "#.#######;-#.#######;-;", 5, 0},
    {"dj",       ftFloat,   0,  "单价",           "",                        5, 0},
    {"hj",       ftFloat,   0,  "合价",           "",                        5, 0},
    {"oldgcl",   ftFloat,   0,  "原量",           "#.####;-#.####;-;",       0, 0},
    {"oldhj",    ftFloat,   0,  "原价",           "0.00",                    0, 0},
    {"jjzb",     ftString,  12, "经济指标",       "",                        0, 0},
    {"txh",      ftString,  12, "特项",           "",                        0, 0},
    {"yyh",      ftString,  12, "引用号",         "",                        0, 0},
    {"bz",       ftMemo,    0,  "备注",           "",                        0, 0},
    {"xmtz",     ftMemo,    0,  "项目特征",       "",                        0, 0},
    {"gcnr",     ftMemo,    0,  "工程内容",       "",                        0, 0},
    {"jsgz",     ftMemo,    0,  "计算规则",       "",                        0, 0},
    {"sjsm",     ftMemo,    0,  "审计说明",       "",                        0, 0},
    {"zmglj",    ftMemo,    0,  "子目工料机",     "",                        0, 0},
    {"hsnr",     ftMemo,    0,  "",               "",                        0, 0},
    {"qfcx",     ftMemo,    0,  "",               "",                        0, 0},
    {"xmtzzy",   ftMemo,    0,  "",               "",                        0, 0},
    {"gcnrzy",   ftMemo,    0,  "",               "",                        0, 0},
    {"zy",       ftInteger, 0,  "",               "",                        0, 0},
    {"cm",       ftInteger, 0,  "",               "",                        0, 0},
    {"zm",       ftInteger, 0,  "",               "",                        0, 0},
    {"jm",       ftInteger, 0,  "",               "",                        0, 0},
    {"lsm",      ftInteger, 0,  "",               "",                        0, 0},
    {"xtkid",    ftInteger, 0,  "",               "",                        0, 0},
    {"dergf",    ftFloat,   0,  "定额人工费",     "0.00",                    2, 0},
    {"declf",    ftFloat,   0,  "定额材料费",     "0.00",                    2, 0},
    {"dejxf",    ftFloat,   0,  "定额机械费",     "0.00",                    2, 0},
    {"deczjxf",  ftFloat,   0,  "定额垂直机械费", "",                        0, 0},
    {"deqtf",    ftFloat,   0,  "定额其他费",     "",                        0, 0},
    {"deglf",    ftFloat,   0,  "定额管理费",     "",                        0, 0},
    {"f1",       ftFloat,   0,  "",               "",                        0, 0},
    {"f2",       ftFloat,   0,  "",               "",                        0, 0},
    {"f3",       ftFloat,   0,  "",               "",                        0, 0},
    {"f4",       ftFloat,   0,  "",               "",                        0, 0},
    {"f5",       ftFloat,   0,  "",               "",                        0, 0},
    {"f6",       ftFloat,   0,  "",               "",                        0, 0},
    {"f7",       ftFloat,   0,  "",               "",                        0, 0},
    {"f8",       ftFloat,   0,  "",               "",                        0, 0},
    {"f9",       ftFloat,   0,  "",               "",                        0, 0},
    {"f10",      ftFloat,   0,  "",               "",                        0, 0},
    {"f11",      ftFloat,   0,  "",               "",                        0, 0},
    {"f12",      ftFloat,   0,  "",               "",                        0, 0},
    {"f13",      ftFloat,   0,  "",               "",                        0, 0},
    {"f14",      ftFloat,   0,  "",               "",                        0, 0},
    {"f15",      ftFloat,   0,  "",               "",                        0, 0},
    {"f16",      ftFloat,   0,  "",               "",                        0, 0},
    {"dRgfDj",   ftFloat,   0,  "",               "",                        0, 0},
    {"dClfDj",   ftFloat,   0,  "",               "",                        0, 0},
    {"dJxfDj",   ftFloat,   0,  "",               "",                        0, 0},
    {"qtfDj",    ftFloat,   0,  "",               "",                        0, 0},
    {"sRgfDj",   ftDate,    0,  "",               "",                        0, 0},
    {"sClfDj",   ftFloat,   0,  "",               "",                        0, 0},
    {"sJxfDj",   ftFloat,   0,  "",               "",                        0, 0},
    {"ZcfDj",    ftFloat,   0,  "",               "",                        0, 0},
    {"sbfDj",    ftFloat,   0,  "",               "",                        0, 0},
    {"dj10",     ftFloat,   0,  "",               "",                        0, 0},
    {"dj11",     ftFloat,   0,  "",               "",                        0, 0},
    {"dj12",     ftFloat,   0,  "",               "",                        0, 0},
};
// clang-format on

static_assert(std::size(kZjfFields) == kZjfFieldCount);
// Each count is fixed in the header for compile-time use by component rows; adding or removing a
// row without changing its count fails the build here instead of making ApplySchema reject a
// component at run time.
static_assert(std::size(kGljhzFields) == kGljhzFieldCount);
// Keeps the defined part a strict prefix: with 26 of 37 rows as definitions, rows 27 to 37 stay
// available as field objects only; equal counts would leave no such rows.
static_assert(kGljhzDefinedFieldCount < kGljhzFieldCount);
static_assert(std::size(kGckkFields) == kGckkFieldCount);
static_assert(std::size(kModulesFields) == kModulesFieldCount);
// 71 must match kFbfxFields exactly, counting the f1 to f16 and dj10 to dj12 rows.
static_assert(std::size(kFbfxFields) == kFbfxFieldCount);

}  // namespace

// extern gives these namespace-scope const objects external linkage, which const alone would not,
// so the header's declarations refer to these definitions. Each pairs a structure name with a span
// over its whole array; a table that differs in one size, as stZJF does with yyfw, gets it from
// its component's size override, not from a second structure.
extern const SchemaStructure kZjfStructure{"ZJF", kZjfFields};
// Spans all 37 rows; a component's two counts choose how many of them it uses.
extern const SchemaStructure kGljhzStructure{"GLJHZ", kGljhzFields};
// stGCKK and mtGCKK are built from these same nine rows, the first as a project table and the
// second as a plain one.
extern const SchemaStructure kGckkStructure{"GCKK", kGckkFields};
extern const SchemaStructure kModulesStructure{"Modules", kModulesFields};
// Both FBFX tables are built from these same 71 rows.
extern const SchemaStructure kFbfxStructure{"FBFX", kFbfxFields};

}  // namespace projectdb
