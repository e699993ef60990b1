// The in-memory table: structure, editing, navigation in index order,
// auto-increment, conversions and copying.
#include "table/mem_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"

namespace projectdb {
namespace {

// A small open table: id AutoInc, name String(8), qty Integer, price Float.
void MakeItems(TMemTable& t) {
  // Fields come from these definitions when the table opens, so they are all defined before Open;
  // name holds at most 8 bytes.
  t.Name = "items";
  t.AddFieldDef("id", TFieldType::ftAutoInc);
  t.AddFieldDef("name", TFieldType::ftString, 8);
  t.AddFieldDef("qty", TFieldType::ftInteger);
  t.AddFieldDef("price", TFieldType::ftFloat);
  t.Open();
}

// id is left null on purpose so that Post fills it from the auto-increment counter.
void AddItem(TMemTable& t, const std::string& name, int64_t qty) {
  t.Append();
  t.FieldByName("name").SetAsString(name);
  t.FieldByName("qty").SetAsInteger(qty);
  t.Post();
}

// Runs from First until Eof, so the names come in the order of the current index, and the cursor
// is left past the last row.
std::vector<std::string> Names(TMemTable& t) {
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("name").AsString());
  return names;
}

// Rows are visited in the order they were appended when no index is set, ids are numbered 1, 2 in
// that order, and fields never set read as null.
TEST(MemTable, AppendedRowsAreInsertedNumberedAndVisited) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "b", 2);
  AddItem(t, "a", 1);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"b", "a"}));
  t.First();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);  // names match with letters folded
  EXPECT_TRUE(t.FieldByName("price").IsNull());
  t.Next();
  EXPECT_EQ(t.FieldByName("id").AsInteger(), 2);
  // A freshly posted row is stored with the inserted status.
  EXPECT_EQ(t.StoredRecords()[0]->status, TUpdateStatus::usInserted);
}

// An explicit id of 40 is stored as given and lifts the counter, so the next generated id is 41
// rather than 1.
TEST(MemTable, ExplicitAutoIncValuesAreKeptAndRaiseTheCounter) {
  TMemTable t;
  MakeItems(t);
  t.Append();
  t.FieldByName("id").SetAsInteger(40);
  t.Post();
  AddItem(t, "next", 0);
  t.Last();
  EXPECT_EQ(t.FieldByName("id").AsInteger(), 41);
}

TEST(MemTable, EditChangesTheRowAndMarksItModified) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "x", 1);
  t.StoredRecords()[0]->status = TUpdateStatus::usUnmodified;  // as if loaded
  t.First();
  t.Edit();
  t.FieldByName("qty").SetAsInteger(5);
  // Cancel restores the values the row had before Edit.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("qty").AsInteger(), 1);
  t.Edit();
  t.FieldByName("qty").SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.FieldByName("qty").AsInteger(), 5);
  // Posting the edit turns the unmodified row into a modified one.
  EXPECT_EQ(t.StoredRecords()[0]->status, TUpdateStatus::usModified);
}

// name is String(8), so "abcdefghij" keeps its first 8 bytes. With 7 ASCII bytes and then a
// two-byte character, that character would end at byte 9, so it is dropped whole and 7 bytes
// remain.
TEST(MemTable, TextIsCutToTheFieldSizeOnACharacterBoundary) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "abcdefghij", 1);
  t.First();
  EXPECT_EQ(t.FieldByName("name").AsString(), "abcdefgh");
  t.Edit();
  t.FieldByName("name").SetAsString("abcdefg\xCA\xFD");  // 数 would straddle byte 8
  t.Post();
  EXPECT_EQ(t.FieldByName("name").AsString(), "abcdefg");
}

TEST(MemTable, ConversionsBetweenKinds) {
  TMemTable t;
  t.AddFieldDef("i", TFieldType::ftSmallint);
  t.AddFieldDef("f", TFieldType::ftFloat);
  t.AddFieldDef("c", TFieldType::ftCurrency);
  t.AddFieldDef("b", TFieldType::ftBoolean);
  t.AddFieldDef("d", TFieldType::ftDateTime);
  t.AddFieldDef("s", TFieldType::ftMemo);
  t.Open();
  t.Append();
  // Setting by string parses the text into the field's own kind, and setting a float on a memo
  // field stores its text form.
  t.FieldByName("i").SetAsString("12");
  t.FieldByName("f").SetAsString("2.5");
  t.FieldByName("c").SetAsFloat(1.23456);
  t.FieldByName("b").SetAsString("true");
  t.FieldByName("d").SetAsString("2020-02-29 12:00:00");
  t.FieldByName("s").SetAsFloat(0.5);
  t.Post();
  EXPECT_EQ(t.FieldByName("i").AsFloat(), 12.0);
  EXPECT_EQ(t.FieldByName("f").AsString(), "2.5");
  // Currency keeps four decimal places as integer units: 1.23456 rounds to 12346 units and reads
  // back as "1.2346".
  EXPECT_EQ(t.FieldByName("c").AsCurrency().units, 12346);
  EXPECT_EQ(t.FieldByName("c").AsString(), "1.2346");
  EXPECT_TRUE(t.FieldByName("b").AsBoolean());
  // A date-time reads as a float count of days, with noon adding 0.5 to the whole days.
  EXPECT_EQ(t.FieldByName("d").AsFloat(), 43890.5);
  EXPECT_EQ(t.FieldByName("d").AsString(), "2020-02-29 12:00:00");
  EXPECT_EQ(t.FieldByName("s").AsString(), "0.5");

  t.Edit();
  EXPECT_THROW(t.FieldByName("i").SetAsInteger(40000), EDatabaseError);  // beyond SmallInt
  // "abc" is no float and a boolean takes no integer, so both writes throw like the out-of-range
  // SmallInt.
  EXPECT_THROW(t.FieldByName("f").SetAsString("abc"), EDatabaseError);
  EXPECT_THROW(t.FieldByName("b").SetAsInteger(1), EDatabaseError);
  t.Cancel();
}

// A conversion error quotes the value it could not convert, which may be a
// file's text: at most 64 bytes of it (never half a character) and "...".
TEST(MemTable, ConversionErrorsQuoteAtMost64BytesOfTheValue) {
  TMemTable t;
  t.AddFieldDef("f", TFieldType::ftFloat);
  t.AddFieldDef("i", TFieldType::ftInteger);
  t.Open();
  t.Append();
  // Returns the message of the error that SetAsString throws, or "(no error)", so that a missing
  // throw fails the comparison.
  const auto messageOf = [&](const std::string& field, const std::string& value) {
    try {
      t.FieldByName(field).SetAsString(value);
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  // 63 ASCII bytes, then "数" would straddle byte 64.
  const std::string longText = std::string(63, 'x') + "\xCA\xFD" + std::string(1000, 'y');
  // The quote stops after 63 'x': taking byte 64 would split the two-byte character, so the cut
  // falls before it and "..." marks the cut.
  EXPECT_EQ(messageOf("f", longText),
            "'" + std::string(63, 'x') + "...' is not a valid floating point value for field 'f'");
  // 1e300 is beyond the 64-bit integer range, so AsInteger throws before SetAsInteger runs, and
  // the message names f, the field being read.
  t.FieldByName("f").SetAsFloat(1e300);
  try {
    t.FieldByName("i").SetAsInteger(t.FieldByName("f").AsInteger());
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Float value out of integer range for field 'f'");
  }
  // Cancel drops the pending append.
  t.Cancel();
}

// Each refusal throws EDatabaseError: an empty field name, Append on a closed table, CreateField
// on an open one, an unknown field, a write while browsing, Post with the required field still
// null, and a write to a read-only field.
TEST(MemTable, RefusedOperationsSayWhy) {
  TMemTable t;
  t.Name = "t";
  EXPECT_THROW(t.AddFieldDef("", TFieldType::ftInteger), EDatabaseError);
  t.AddFieldDef("a", TFieldType::ftInteger, 0, true);
  EXPECT_THROW(t.Append(), EDatabaseError);  // closed
  t.Open();
  EXPECT_THROW(t.CreateField(TFieldDef{"b", TFieldType::ftInteger}), EDatabaseError);  // open
  EXPECT_THROW(t.FieldByName("zz"), EDatabaseError);
  EXPECT_THROW(t.Fields(0).SetAsInteger(1), EDatabaseError);  // browsing
  t.Append();
  EXPECT_THROW(t.Post(), EDatabaseError);  // required field left null
  t.Cancel();
  t.Fields(0).SetReadOnly(true);
  t.Append();
  EXPECT_THROW(t.Fields(0).SetAsInteger(1), EDatabaseError);
  t.Cancel();
}

// Close drops the rows but keeps the definitions, so Open rebuilds four fields over an empty
// table, and ResetStructure then removes the fields.
TEST(MemTable, CloseDiscardsRowsAndOpenCreatesFieldsFromDefinitions) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "x", 1);
  t.Close();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.FieldCount(), 4u);
  t.ResetStructure();
  EXPECT_EQ(t.FieldCount(), 0u);
}

// BeforeOpen sees the table still inactive. Close cancels the pending append before BeforeClose
// runs, and the second Close, on a closed table, runs no hook.
TEST(MemTable, OpenAndCloseRunTheirHooksOnceAndCloseCancelsAPendingRow) {
  TMemTable t;
  std::vector<std::string> calls;
  t.BeforeOpen = [&](TMemTable& table) { calls.push_back("open " + std::to_string(table.Active())); };
  t.BeforeClose = [&](TMemTable& table) {
    calls.push_back("close " + std::to_string(static_cast<int>(table.State())));
  };
  MakeItems(t);
  t.Open();
  t.Append();
  t.Close();
  t.Close();
  EXPECT_EQ(calls, (std::vector<std::string>{"open 0", "close 1"}));  // browsing when the hook runs
}

// Under an index on qty each post puts the row at its sorted place, and rows with equal qty keep
// their posting order ("3/2" before "3/3"). A name is qty, then the row count before the add.
// Changing "1/1" to qty 7 moves it between 5 and 9, and the cursor moves with it.
TEST(MemTable, RowsPostedUnderASortIndexLandInOrder) {
  TMemTable t;
  MakeItems(t);
  t.SetIndexFieldNames("qty");
  for (int64_t qty : {5, 1, 3, 3, 0, 9}) {
    AddItem(t, std::to_string(qty) + "/" + std::to_string(t.RecordCount()), qty);
    EXPECT_EQ(t.FieldByName("qty").AsInteger(), qty);  // the cursor stays on the posted row
  }
  EXPECT_EQ(Names(t), (std::vector<std::string>{"0/4", "1/1", "3/2", "3/3", "5/0", "9/5"}));
  t.First();
  t.Next();
  t.Edit();
  t.FieldByName("qty").SetAsInteger(7);
  t.Post();
  EXPECT_EQ(t.FieldByName("name").AsString(), "1/1");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"0/4", "3/2", "3/3", "5/0", "1/1", "9/5"}));
}

TEST(MemTable, NavigationFollowsTheCurrentIndex) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "b", 2);
  AddItem(t, "A", 3);
  AddItem(t, "c", 1);
  AddItem(t, "a", 3);
  t.SetIndexFieldNames("qty");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "b", "A", "a"}));  // ties keep storage order
  // byName sorts descending with letters folded: c, b, then A and a tie and stay in storage order.
  t.AddIndexDef("byName", "name", {TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive});
  t.SetIndexName("byName");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "b", "A", "a"}));
  t.AddIndexDef("byQtyName", "qty;name");
  // The index name matches with letters folded. Sorting by qty then by name gives c(1), b(2), then
  // A before a at qty 3.
  t.SetIndexName("BYQTYNAME");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "b", "A", "a"}));
  t.ClearIndexes();
  EXPECT_EQ(Names(t), (std::vector<std::string>{"b", "A", "c", "a"}));  // row order until rebuilt
  // RebuildIndexesFromDefs restores the defined indexes, and an empty field list returns to
  // storage order.
  t.RebuildIndexesFromDefs();
  t.SetIndexFieldNames("");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"b", "A", "c", "a"}));
  // An unknown field throws and leaves the order as it was.
  EXPECT_THROW(t.SetIndexFieldNames("nope"), EDatabaseError);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"b", "A", "c", "a"}));
}

// Text longer than a value holds inside sorts, edits and copies like short
// text, the letters folded where the index says so.
TEST(MemTable, LongTextSortsAndEditsLikeShortText) {
  // Text of up to 60 bytes, past what fits inline in a value, must sort, edit and copy like short
  // text.
  TMemTable t;
  t.Name = "notes";
  t.AddFieldDef("note", TFieldType::ftString, 60);
  t.Open();
  t.AddIndexDef("byNote", "note", {TIndexOption::ixCaseInsensitive});
  t.SetIndexName("byNote");
  const std::vector<std::string> notes = {"b", "A long note of some thirty bytes",
                                          "a long note of some thirty bytes, longer", "abcdefghijklmn",
                                          "ABCDEFGHIJKLMNO"};
  for (const std::string& note : notes) {
    t.Append();
    t.Fields(0).SetAsString(note);
    t.Post();
  }
  auto column = [&] {
    std::vector<std::string> values;
    for (t.First(); !t.Eof(); t.Next()) values.push_back(t.Fields(0).AsString());
    return values;
  };
  // With letters folded, a text that is a prefix of another sorts first, and "a long…" comes
  // before "abc…" because a blank sorts below 'b'.
  EXPECT_EQ(column(), (std::vector<std::string>{"A long note of some thirty bytes",
                                                "a long note of some thirty bytes, longer", "abcdefghijklmn",
                                                "ABCDEFGHIJKLMNO", "b"}));
  t.First();
  t.Edit();
  // The edited long value reads back before Post, and after Post it sorts last since it starts
  // with 'z'.
  t.Fields(0).SetAsString("zz and a tail long enough to need its own block");
  EXPECT_EQ(t.Fields(0).AsString(), "zz and a tail long enough to need its own block");
  t.Post();
  EXPECT_EQ(column().back(), "zz and a tail long enough to need its own block");
  TMemTable copy;
  // "NOTE" matches the source's "note" by name with letters folded, so the copy picks up the
  // column.
  copy.AddFieldDef("NOTE", TFieldType::ftString, 60);
  copy.Open();
  copy.LoadFromDataSet(t);
  copy.Last();
  EXPECT_EQ(copy.Fields(0).AsString(), "zz and a tail long enough to need its own block");
}

// On an empty table First leaves both Eof and Bof true, and the backward loop stops once Prior
// steps before the first row.
TEST(MemTable, BackwardNavigationAndEmptyTable) {
  TMemTable t;
  MakeItems(t);
  t.First();
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  AddItem(t, "a", 1);
  AddItem(t, "b", 2);
  std::vector<std::string> backwards;
  for (t.Last(); !t.Bof(); t.Prior()) backwards.push_back(t.FieldByName("name").AsString());
  EXPECT_EQ(backwards, (std::vector<std::string>{"b", "a"}));
  // EmptyTable removes every row from the open table, leaving the cursor at Eof.
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
}

// LoadFromDataSet replaces the target's rows, so the "old" row is gone and two remain. Values are
// copied by field name with letters folded, the integer qty becomes a float, and a target field
// with no source match stays null.
TEST(MemTable, LoadFromDataSetCopiesByFieldName) {
  TMemTable source;
  MakeItems(source);
  AddItem(source, "x", 7);
  AddItem(source, "y", 8);
  TMemTable target;
  target.AddFieldDef("QTY", TFieldType::ftFloat);
  target.AddFieldDef("extra", TFieldType::ftString, 4);
  target.Open();
  target.Append();
  target.Fields(1).SetAsString("old");
  target.Post();
  target.LoadFromDataSet(source);
  EXPECT_EQ(target.RecordCount(), 2);
  target.First();
  EXPECT_EQ(target.Fields(0).AsFloat(), 7.0);
  EXPECT_TRUE(target.Fields(1).IsNull());
}

// With no width set, a string shows its size, an integer 11 and a boolean 5, and SetDisplayWidth
// overrides the default.
TEST(MemTable, DefaultDisplayWidthsFollowTheType) {
  TMemTable t;
  t.AddFieldDef("s", TFieldType::ftString, 30);
  t.AddFieldDef("i", TFieldType::ftInteger);
  t.AddFieldDef("b", TFieldType::ftBoolean);
  t.Open();
  EXPECT_EQ(t.Fields(0).DisplayWidth(), 30);
  EXPECT_EQ(t.Fields(1).DisplayWidth(), 11);
  EXPECT_EQ(t.Fields(2).DisplayWidth(), 5);
  t.Fields(1).SetDisplayWidth(3);
  EXPECT_EQ(t.Fields(1).DisplayWidth(), 3);
}

// ClearTable on a closed table finds nothing to remove and leaves it closed, while on an open
// table it removes the rows.
TEST(MemTable, ClearTableOnAClosedTableHasNothingToRemove) {
  TMemTable t;
  MakeItems(t);
  AddItem(t, "a", 1);
  t.Close();
  EXPECT_NO_THROW(t.ClearTable());
  EXPECT_FALSE(t.Active());
  EXPECT_THROW(t.EmptyTable(), EDatabaseError);  // EmptyTable still wants an open table
  t.Open();
  AddItem(t, "b", 2);
  t.ClearTable();
  EXPECT_EQ(t.RecordCount(), 0);
}

// Records which of its steps ran, the way a subclass hooks them.
class HookedTable : public TMemTable {
 public:
  // log_ refers to the caller's vector, which must outlive the table.
  explicit HookedTable(std::vector<std::string>& log) : log_(log) {}
  ~HookedTable() override {
    // Marking the table before Close makes this close part of destruction, and the test below
    // expects such a close to run neither DoBeforeClose nor BeforeClose.
    MarkDestroying();
    Close();
  }

 protected:
  // Logs the step, then runs the base step so the table still opens as usual.
  void DoBeforeOpen() override {
    log_.push_back("before open");
    TMemTable::DoBeforeOpen();
  }
  void DoBeforeClose() override {
    log_.push_back("before close");
    TMemTable::DoBeforeClose();
  }

 private:
  std::vector<std::string>& log_;
};

// Destroying the table with a pending insert runs neither the before-close step nor the
// BeforeClose event. A table that is never marked reports IsDestroying false.
TEST(MemTable, NeitherStepRunsWhileTheTableIsDestroyed) {
  std::vector<std::string> log;
  bool eventFired = false;
  {
    HookedTable t(log);
    t.AddFieldDef("n", TFieldType::ftInteger);
    t.BeforeClose = [&](TMemTable&) { eventFired = true; };
    t.Open();
    t.Append();  // a pending insert is dropped, not posted
    t.Fields(0).SetAsInteger(1);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"before open"}));
  EXPECT_FALSE(eventFired);

  TMemTable plain;
  plain.AddFieldDef("n", TFieldType::ftInteger);
  plain.Open();
  EXPECT_FALSE(plain.IsDestroying());
}

// The attachment is cleared when the master is destroyed, and attaching a table to itself clears
// it. Destroying the attached table first must leave the master with no link to it, so the later
// master.reset() touches nothing freed.
TEST(MemTable, AttachedToIsDroppedWhenEitherTableGoesFirst) {
  auto master = std::make_unique<TMemTable>();
  auto attached = std::make_unique<TMemTable>();
  attached->SetAttachedTo(master.get());
  EXPECT_EQ(attached->AttachedTo(), master.get());
  master.reset();
  EXPECT_EQ(attached->AttachedTo(), nullptr);

  master = std::make_unique<TMemTable>();
  attached->SetAttachedTo(master.get());
  attached->SetAttachedTo(attached.get());  // a table cannot share its own storage
  EXPECT_EQ(attached->AttachedTo(), nullptr);
  attached->SetAttachedTo(master.get());
  attached.reset();  // the master must not keep a link to the freed table
  master.reset();
}

// A record's older versions are freed one by one, however many there are.
TEST(TableRecord, ALongChainOfVersionsIsFreedWithoutDeepRecursion) {
  // Builds a chain of a million older versions. Freeing the newest must not recurse once per
  // version, which at this depth could overflow the stack.
  auto newest = TTableRecord::Create(1);
  TTableRecord* version = newest.get();
  for (int i = 0; i < 1000000; ++i) {
    version->older = TTableRecord::Create(1);
    version = version->older.get();
  }
  newest.reset();
  SUCCEED();
}

}  // namespace
}  // namespace projectdb
