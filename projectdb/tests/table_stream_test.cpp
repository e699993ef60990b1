// The table stream format: the exact layout written, loading of every
// stored version, values by type, limits, index order, deltas and damage.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"
#include "error_text.h"
#include "stream/binary_stream_format.h"
#include "stream_bytes.h"
#include "table/mem_table.h"

namespace projectdb {
namespace {

using testing::ErrorOf;
using testing::StreamBytes;

// Writes the table into a fresh memory stream and returns its bytes, so a test can compare a whole
// stream as one vector; the format goes by pointer, as SaveTableToStream takes it, and the tests
// below show that a null pointer is refused.
std::vector<uint8_t> Save(TMemTable& table, TCustomStreamFormat& format) {
  datamend::TMemoryStream stream;
  SaveTableToStream(table, stream, &format);
  return testing::BytesOf(stream);
}

// The counterpart of Save: the bytes are wrapped in a memory stream of their own and loaded
// through the given format, so a test can load the same vector more than once.
void Load(TMemTable& table, const std::vector<uint8_t>& bytes, TCustomStreamFormat& format) {
  datamend::TMemoryStream stream(bytes);
  LoadTableFromStream(table, stream, &format);
}

// A compress event that is its own inverse: every byte of `from` XOR 5A
// becomes `to`.
void FlipBytes(TMemTable&, datamend::TMemoryStream& from, datamend::TMemoryStream& to) {
  // XOR with 5A applied twice gives back the byte it started from, so one function serves as both
  // OnCompress and OnDeCompress; for example 'T' (54) becomes 0E, which is why
  // CompressEventsWrapTheStream finds no 'T' at the start of the stream.
  std::vector<uint8_t> bytes = testing::BytesOf(from);
  for (uint8_t& b : bytes) b ^= 0x5A;
  // `to` is emptied first so that nothing it held before survives behind the flipped bytes.
  to.Clear();
  to.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Table "t": n Integer, s String(10); rows appended with the given values.
void MakeNumbered(TMemTable& t, const std::vector<int>& values) {
  // The fields are defined before Open and each row is posted on its own, so a row v holds n = v
  // and s = "r" + v; for example 3 gives "r3", which AFailedSaveKeepsTheBytesWrittenBeforeIt uses
  // to size the third record entry.
  t.Name = "t";
  t.AddFieldDef("n", TFieldType::ftInteger);
  t.AddFieldDef("s", TFieldType::ftString, 10);
  t.Open();
  for (int v : values) {
    t.Append();
    t.Fields(0).SetAsInteger(v);
    t.Fields(1).SetAsString("r" + std::to_string(v));
    t.Post();
  }
}

// Walks from First until Eof, which moves the table's cursor and leaves it at the end; each value
// is read as an integer whatever the field's type.
std::vector<int64_t> Column(TMemTable& t, size_t field) {
  std::vector<int64_t> values;
  for (t.First(); !t.Eof(); t.Next()) values.push_back(t.Fields(field).AsInteger());
  return values;
}

// The record list holds one list per record: a status first, then for each field a null flag
// followed by the value only when the flag is false. Both rows here were appended, and the
// expected bytes give their status as 2.
TEST(TableStream, WritesTheExactLayoutOfVersion251) {
  TMemTable t;
  t.AddFieldDef("a", TFieldType::ftInteger);
  t.Open();
  // The display label replaces the field name in the fourth entry of the definition, which is why
  // Str("A") follows the size.
  t.Fields(0).SetDisplayLabel("A");
  // The unique option shows up as the fourth of the index's four flags, the only one written as
  // true.
  t.AddIndexDef("ix", "a", {TIndexOption::ixUnique});
  t.Append();
  t.Fields(0).SetAsInteger(5);
  t.Post();
  // Posting without setting a value leaves the field null, so the second record is just its status
  // and Bool(true), with no value after it.
  t.Append();
  t.Post();
  TBinaryStreamFormat format;
  const std::vector<uint8_t> expected = StreamBytes()
                                            .Header(251)
                                            .List()
                                            .Str("a")
                                            .Str("Integer")
                                            .Int(0)
                                            .Str("A")
                                            .Str("")
                                            .Int(11)
                                            .Bool(false)
                                            .Bool(false)
                                            .Str("Data")
                                            .Str("")
                                            .End()
                                            .List()
                                            .Str("ix")
                                            .Str("a")
                                            .Str("ix")
                                            .Bool(false)
                                            .Bool(false)
                                            .Bool(false)
                                            .Bool(true)
                                            .End()
                                            .List()
                                            .List()
                                            .Int(2)
                                            .Bool(false)
                                            .Int(5)
                                            .End()
                                            .List()
                                            .Int(2)
                                            .Bool(true)
                                            .End()
                                            .End()
                                            .Bytes();
  EXPECT_EQ(Save(t, format), expected);
  // Int(251) takes the two-byte branch of StreamBytes::Int because 251 is above 127: tag 03, then
  // FB and 00, low byte first, right after the four signature bytes.
  const std::vector<uint8_t> head = {0x54, 0x50, 0x46, 0x30, 0x03, 0xFB, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), expected.begin()));
}

// Every type a stream can be loaded with, one field each.
const std::vector<TFieldType> kAcceptedTypes = {
    TFieldType::ftString,      TFieldType::ftSmallint,  TFieldType::ftInteger,    TFieldType::ftWord,
    TFieldType::ftBoolean,     TFieldType::ftFloat,     TFieldType::ftCurrency,   TFieldType::ftBCD,
    TFieldType::ftDate,        TFieldType::ftTime,      TFieldType::ftDateTime,   TFieldType::ftBytes,
    TFieldType::ftVarBytes,    TFieldType::ftAutoInc,   TFieldType::ftBlob,       TFieldType::ftMemo,
    TFieldType::ftGraphic,     TFieldType::ftFmtMemo,   TFieldType::ftParadoxOle, TFieldType::ftDBaseOle,
    TFieldType::ftTypedBinary, TFieldType::ftFixedChar, TFieldType::ftLargeint,   TFieldType::ftADT,
    TFieldType::ftArray,       TFieldType::ftOraBlob,   TFieldType::ftOraClob,    TFieldType::ftGuid,
    TFieldType::ftTimeStamp,   TFieldType::ftFMTBcd,
};

// Gives one value for each storage kind. LargeInt gets 1234567890123, which is larger than 2^31
// and so checks that the full 64 bits survive; the empty FieldValue after the switch is reached
// only if the kind matches no case.
FieldValue SampleValue(TFieldType type) {
  switch (StorageKindOf(type)) {
    case TStorageKind::Integer:
      return int64_t{type == TFieldType::ftLargeint ? 1234567890123LL : 4321};
    case TStorageKind::Boolean:
      return true;
    case TStorageKind::Float:
      return -0.1;
    case TStorageKind::Currency:
      return Currency{-12345678};
    case TStorageKind::DateTime:
      return 45678.25;
    case TStorageKind::Text:
      return std::string("\xB9\xA4\xB3\xCC text");  // 工程 text
  }
  return {};
}

// Adds one field per accepted type, named "f_" plus the type name; only the String field is given
// a size (20), and every other type is passed 0.
TEST(TableStream, EveryAcceptedTypeRoundTripsWithItsDefinition) {
  TMemTable source;
  for (TFieldType type : kAcceptedTypes) {
    source.AddFieldDef("f_" + std::string(FieldTypeName(type)), type, type == TFieldType::ftString ? 20 : 0);
  }
  source.Open();
  TField& first = source.Fields(0);
  // The label's bytes lie above 7F, so the round trip checks that they come back unchanged.
  first.SetDisplayLabel("\xC3\xFB\xB3\xC6");  // 名称
  first.SetEditMask("!>aaa");
  first.SetDisplayWidth(33);
  first.SetRequired(true);
  first.SetReadOnly(true);
  first.SetDefaultExpression("'x'");
  // Field 1 becomes InternalCalc and hidden, so the loaded field's kind has to come from the
  // stream and not from its type.
  source.Fields(1).SetFieldKind(TFieldKind::fkInternalCalc);
  source.Fields(1).SetVisible(false);
  // The first field is made writable so that values can be set, then made read-only again before
  // the save, so the saved read-only flag is true.
  source.Fields(0).SetReadOnly(false);
  source.Append();
  for (size_t i = 0; i < source.FieldCount(); ++i)
    source.Fields(i).SetValue(SampleValue(source.Fields(i).DataType()));
  source.Post();
  // The second row sets only the first field; all the others stay null except the AutoInc field,
  // which is skipped below.
  source.Append();
  source.Fields(0).SetAsString("only");
  source.Post();
  source.Fields(0).SetReadOnly(true);

  TBinaryStreamFormat format;
  const std::vector<uint8_t> bytes = Save(source, format);
  TMemTable loaded;
  Load(loaded, bytes, format);

  // ASSERT rather than EXPECT, so the loop that follows never indexes past the fields that were
  // loaded.
  ASSERT_EQ(loaded.FieldCount(), source.FieldCount());
  ASSERT_EQ(loaded.RecordCount(), 2);
  for (size_t i = 0; i < source.FieldCount(); ++i) {
    const TField& a = source.Fields(i);
    const TField& b = loaded.Fields(i);
    EXPECT_EQ(b.FieldName(), a.FieldName());
    EXPECT_EQ(b.DataType(), a.DataType()) << a.FieldName();
    EXPECT_EQ(b.Size(), a.Size());
    EXPECT_EQ(b.DisplayName(), a.DisplayName());
    EXPECT_EQ(b.DisplayWidth(), a.DisplayWidth());
    EXPECT_EQ(b.FieldKind(), a.FieldKind());
  }
  EXPECT_EQ(loaded.Fields(0).EditMask(), "!>aaa");
  EXPECT_TRUE(loaded.Fields(0).Required());
  EXPECT_TRUE(loaded.Fields(0).ReadOnly());
  EXPECT_EQ(loaded.Fields(0).DefaultExpression(), "'x'");
  // Required must reach the loaded field definition as well as the field itself.
  EXPECT_EQ(loaded.FieldDefs()[0].Required, true);

  // The first rows are compared both as text and as FieldValue, so a value whose type changed but
  // whose text still matches is also caught.
  source.First();
  loaded.First();
  for (size_t i = 0; i < source.FieldCount(); ++i) {
    EXPECT_EQ(loaded.Fields(i).AsString(), source.Fields(i).AsString()) << source.Fields(i).FieldName();
    EXPECT_EQ(loaded.Fields(i).Value(), source.Fields(i).Value()) << source.Fields(i).FieldName();
  }
  source.Next();
  loaded.Next();
  EXPECT_EQ(loaded.Fields(0).AsString(), "only");
  for (size_t i = 1; i < source.FieldCount(); ++i) {
    if (source.Fields(i).DataType() == TFieldType::ftAutoInc) continue;  // numbered on post
    EXPECT_TRUE(loaded.Fields(i).IsNull()) << source.Fields(i).FieldName();
  }
}

// One stream of each stored version: n Integer and s String(10) holding
// the row (7, "x") with status "modified", plus an index on n from 200 on.
std::vector<uint8_t> VersionedStream(int version) {
  // Each feature is gated on the version it came with: no version number for 100, index
  // definitions from 200, a status and a list per record from 230, a null flag before each value
  // from 249, and kind and default expression from 250 and 251 through FieldDef.
  StreamBytes b;
  b.Header(version).List();
  // n carries the default "1" and s the kind "InternalCalc", but these entries are only written
  // from 250 and 251, which is why older cases expect fkData and an empty default.
  b.FieldDef(version, "n", "Integer", 0, "Data", "1").FieldDef(version, "s", "String", 10, "InternalCalc");
  b.End();
  // The first of the index's four flags is the one set true, and the test reads it back as
  // ixDescending.
  if (version >= 200)
    b.List().Str("ixN").Str("n").Str("ixN").Bool(true).Bool(false).Bool(false).Bool(false).End();
  b.List();
  // Status 1 is what the cases read as usModified; before 230 there is no status, so versions 100
  // and 200 load the row as unmodified.
  if (version >= 230) b.List().Int(1);
  if (version >= 249) b.Bool(false);
  b.Int(7);
  if (version >= 249) b.Bool(false);
  b.Str("x");
  if (version >= 230) b.End();
  b.End();
  return b.Bytes();
}

// Version 300 is written with exactly the layout of 251, and StreamVersion still reports 300.
TEST(TableStream, LoadsEveryStoredVersion) {
  struct Case {
    int version;
    size_t indexDefs;
    TUpdateStatus status;
    TFieldKind kindOfS;
    std::string defaultOfN;
  };
  const std::vector<Case> cases = {
      {100, 0, TUpdateStatus::usUnmodified, TFieldKind::fkData, ""},
      {200, 1, TUpdateStatus::usUnmodified, TFieldKind::fkData, ""},
      {240, 1, TUpdateStatus::usModified, TFieldKind::fkData, ""},
      {249, 1, TUpdateStatus::usModified, TFieldKind::fkData, ""},
      {250, 1, TUpdateStatus::usModified, TFieldKind::fkInternalCalc, ""},
      {251, 1, TUpdateStatus::usModified, TFieldKind::fkInternalCalc, "1"},
      {300, 1, TUpdateStatus::usModified, TFieldKind::fkInternalCalc, "1"},  // newer reads as 251
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TMemTable t;
    TBinaryStreamFormat format;
    Load(t, VersionedStream(c.version), format);
    EXPECT_EQ(format.StreamVersion(), c.version);
    ASSERT_TRUE(t.Active());
    ASSERT_EQ(t.FieldCount(), 2u);
    EXPECT_EQ(t.Fields(1).Size(), 10);
    EXPECT_EQ(t.Fields(1).FieldKind(), c.kindOfS);
    EXPECT_EQ(t.Fields(0).DefaultExpression(), c.defaultOfN);
    ASSERT_EQ(t.IndexDefs().size(), c.indexDefs);
    if (c.indexDefs > 0) {
      EXPECT_EQ(t.IndexDefs()[0].Name, "ixN");
      EXPECT_TRUE(t.IndexDefs()[0].Has(TIndexOption::ixDescending));
    }
    ASSERT_EQ(t.RecordCount(), 1);
    t.First();
    EXPECT_EQ(t.Fields(0).AsInteger(), 7);
    EXPECT_EQ(t.Fields(1).AsString(), "x");
    // The status is checked on the stored record, because the fields expose only values.
    EXPECT_EQ(t.StoredRecords()[0]->status, c.status);
  }
}

// Each name is tried with sfLoadDef both on and off, so the type is checked even when the stream's
// definitions are then passed over; "string" is refused although "String" loads, since the names
// are compared with case.
TEST(TableStream, RefusedTypeNamesFailWithTheNameAsRead) {
  const std::vector<std::string> names = {"string",  "Unknown", "Cursor",    "WideString", "Reference",
                                          "DataSet", "Variant", "Interface", "Dispatch",   "NoSuchType"};
  for (const std::string& name : names) {
    for (bool loadDef : {true, false}) {
      TMemTable t;
      TBinaryStreamFormat format;
      format.Set(sfLoadDef, loadDef);
      const auto bytes = StreamBytes()
                             .Header(251)
                             .List()
                             .FieldDef(251, "f", name, 0)
                             .End()
                             .List()
                             .End()
                             .List()
                             .End()
                             .Bytes();
      // The message quotes the name exactly as the stream held it, in any case.
      EXPECT_EQ(ErrorOf([&] { Load(t, bytes, format); }), "Unknown field type (" + name + ")");
    }
  }
}

// "lookup" does not match the kind in this case and the field loads as fkData, while the exactly
// spelled "Calculated" and "Aggregate" set their kinds.
TEST(TableStream, KindNamesMatchCaseSensitively) {
  const auto bytes = StreamBytes()
                         .Header(251)
                         .List()
                         .FieldDef(251, "a", "Integer", 0, "lookup")
                         .FieldDef(251, "b", "Integer", 0, "Calculated")
                         .FieldDef(251, "c", "Integer", 0, "Aggregate")
                         .End()
                         .List()
                         .End()
                         .List()
                         .End()
                         .Bytes();
  TMemTable t;
  TBinaryStreamFormat format;
  Load(t, bytes, format);
  EXPECT_EQ(t.Fields(0).FieldKind(), TFieldKind::fkData);
  EXPECT_EQ(t.Fields(1).FieldKind(), TFieldKind::fkCalculated);
  EXPECT_EQ(t.Fields(2).FieldKind(), TFieldKind::fkAggregate);
}

// A WideString field saves without error, but its type name is refused on load with the same
// message as any unknown name.
TEST(TableStream, WideStringSavesButDoesNotLoad) {
  TMemTable t;
  t.AddFieldDef("w", TFieldType::ftWideString, 10);
  t.Open();
  t.Append();
  t.Fields(0).SetAsString("abc");
  t.Post();
  TBinaryStreamFormat format;
  const auto bytes = Save(t, format);
  TMemTable loaded;
  EXPECT_EQ(ErrorOf([&] { Load(loaded, bytes, format); }), "Unknown field type (WideString)");
}

TEST(TableStream, ValuesComeBackAsTheirTypeReadsThem) {
  // Date, Time and DateTime of exactly 0.0 read back as null; a Float 0.0
  // stays; currency rounds to the nearest ten-thousandth; LargeInt passes
  // through a double.
  const auto bytes = StreamBytes()
                         .Header(251)
                         .List()
                         .FieldDef(251, "d", "Date", 0)
                         .FieldDef(251, "t", "Time", 0)
                         .FieldDef(251, "dt", "DateTime", 0)
                         .FieldDef(251, "f", "Float", 0)
                         .FieldDef(251, "c", "Currency", 0)
                         .FieldDef(251, "l", "LargeInt", 0)
                         .FieldDef(251, "i", "Integer", 0)
                         .End()
                         .List()
                         .End()
                         .List()
                         .List()
                         .Int(0)
                         .Bool(false)
                         .Float(0.0)
                         .Bool(false)
                         .Float(0.0)
                         .Bool(false)
                         .Float(-0.0)
                         .Bool(false)
                         .Float(0.0)
                         .Bool(false)
                         .Float(1.23456)
                         .Bool(false)
                         .Float(9007199254740993.0)
                         .Bool(false)
                         .Float(2.0)  // a float where an integer belongs
                         .End()
                         .End()
                         .Bytes();
  TMemTable t;
  TBinaryStreamFormat format;
  // The Float where the Integer field's value belongs fails the whole load with
  // kInvalidPropertyValue.
  EXPECT_EQ(ErrorOf([&] { Load(t, bytes, format); }), kInvalidPropertyValue);

  // The last two bytes are the End of the record and the End of the record list, so the Float(2.0)
  // bytes sit just before them; they are cut out here and Int(2) is put in their place.
  auto good = bytes;
  const std::vector<uint8_t> floatTwo = StreamBytes().Float(2.0).Bytes();
  good.erase(good.end() - static_cast<long>(floatTwo.size()) - 2, good.end() - 2);
  const auto intTwo = StreamBytes().Int(2).Bytes();
  good.insert(good.end() - 2, intTwo.begin(), intTwo.end());
  TMemTable u;
  Load(u, good, format);
  u.First();
  EXPECT_TRUE(u.FieldByName("d").IsNull());
  EXPECT_TRUE(u.FieldByName("t").IsNull());
  EXPECT_TRUE(u.FieldByName("dt").IsNull());
  EXPECT_FALSE(u.FieldByName("f").IsNull());
  EXPECT_EQ(u.FieldByName("f").AsFloat(), 0.0);
  // 1.23456 becomes 12345.6 ten-thousandths and rounds to 12346.
  EXPECT_EQ(u.FieldByName("c").AsCurrency().units, 12346);
  EXPECT_EQ(u.FieldByName("l").AsInteger(), 9007199254740992LL);  // 2^53 + 1 lost its low digit
  EXPECT_EQ(u.FieldByName("i").AsInteger(), 2);
}

// NaN, infinity, 1e300 and ±1e19 all lie outside the int64 range of about ±9.22e18, so every one
// of the three integer-backed types refuses each of them.
TEST(TableStream, UnrepresentableFloatsAreRefusedWhereTheyBecomeIntegers) {
  for (const char* type : {"Currency", "LargeInt", "BCD"}) {
    for (double bad : {std::nan(""), static_cast<double>(INFINITY), 1e300, 1e19, -1e19}) {
      const auto bytes = StreamBytes()
                             .Header(251)
                             .List()
                             .FieldDef(251, "v", type, 0)
                             .End()
                             .List()
                             .End()
                             .List()
                             .List()
                             .Int(0)
                             .Bool(false)
                             .Float(bad)
                             .End()
                             .End()
                             .Bytes();
      TMemTable t;
      TBinaryStreamFormat format;
      EXPECT_EQ(ErrorOf([&] { Load(t, bytes, format); }), kInvalidPropertyValue) << type << " " << bad;
    }
  }
}

// What the writer writes loads back, up to the limits of 64 bits: the
// largest values leave as the float 2^63 and come back as the largest value.
TEST(TableStream, TheLimitsOf64BitValuesLoadBack) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    TFieldType type;
    int64_t stored;
    int64_t loaded;
  } cases[] = {
      {TFieldType::ftCurrency, kMax, kMax},  // 922337203685477.5807
      {TFieldType::ftCurrency, kMin, kMin},  // -922337203685477.5808
      {TFieldType::ftBCD, kMax, kMax},
      {TFieldType::ftLargeint, kMax, kMax},
      {TFieldType::ftLargeint, kMin, kMin},
      {TFieldType::ftLargeint, kMax - 400, kMax},  // rounds to 2^63 on the way out
  };
  for (const Case& c : cases) {
    TMemTable source;
    source.AddFieldDef("v", c.type);
    source.Open();
    source.Append();
    // LargeInt is set as an integer; Currency and BCD are set through Currency units.
    if (c.type == TFieldType::ftLargeint) {
      source.Fields(0).SetAsInteger(c.stored);
    } else {
      source.Fields(0).SetAsCurrency(Currency{c.stored});
    }
    source.Post();
    TBinaryStreamFormat format;
    const auto bytes = Save(source, format);
    TMemTable loaded;
    // Near 2^63, doubles lie 1024 apart, so kMax − 400 (2^63 − 401) is nearer 2^63 than 2^63 −
    // 1024 and leaves as 2^63; the load must take that float back without throwing, as kMax.
    ASSERT_NO_THROW(Load(loaded, bytes, format)) << c.stored;
    loaded.First();
    // Currency and BCD are compared in units, so the check is exact and does not pass through a
    // float.
    const int64_t value =
        c.type == TFieldType::ftLargeint ? loaded.Fields(0).AsInteger() : loaded.Fields(0).AsCurrency().units;
    EXPECT_EQ(value, c.loaded) << c.stored;
  }
}

// Stopping at 10 of the 25 records raises no error and leaves LoadedCompletely false; setting the
// limit to 0 then loads all 25 into the same table, replacing the earlier 10 rather than adding to
// them.
TEST(TableStream, LoadLimitStopsQuietly) {
  std::vector<int> values;
  for (int i = 0; i < 25; ++i) values.push_back(i);
  TMemTable source;
  MakeNumbered(source, values);
  TBinaryStreamFormat format;
  const auto bytes = Save(source, format);
  TMemTable t;
  t.LoadLimit = 10;
  Load(t, bytes, format);
  EXPECT_EQ(t.RecordCount(), 10);
  EXPECT_EQ(t.LoadedCount, 10);
  EXPECT_FALSE(t.LoadedCompletely);
  t.LoadLimit = 0;
  Load(t, bytes, format);
  EXPECT_EQ(t.RecordCount(), 25);
  EXPECT_TRUE(t.LoadedCompletely);
}

// The save writes 10 records and still closes the record list, so the reader sees a complete
// stream and reports LoadedCompletely as true.
TEST(TableStream, SaveLimitClosesTheRecordList) {
  std::vector<int> values;
  for (int i = 0; i < 25; ++i) values.push_back(i);
  TMemTable source;
  MakeNumbered(source, values);
  source.SaveLimit = 10;
  TBinaryStreamFormat format;
  const auto bytes = Save(source, format);
  EXPECT_FALSE(source.SavedCompletely);
  EXPECT_EQ(source.SavedCount, 10);
  TMemTable t;
  Load(t, bytes, format);
  EXPECT_EQ(t.RecordCount(), 10);
  EXPECT_TRUE(t.LoadedCompletely);
}

TEST(TableStream, RecordsAreSavedInTheOrderOfTheCurrentIndex) {
  TMemTable source;
  MakeNumbered(source, {3, 1, 2});
  // With an index on n the rows are saved as 1, 2, 3; once sfSaveUsingIndex is cleared they are
  // saved in insertion order, 3, 1, 2.
  source.SetIndexFieldNames("n");
  TBinaryStreamFormat format;
  TMemTable t;
  Load(t, Save(source, format), format);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{1, 2, 3}));

  format.Set(sfSaveUsingIndex, false);
  Load(t, Save(source, format), format);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{3, 1, 2}));
}

// The loaded index definitions replace the table's own "old" one, and choosing the loaded
// descending index orders the rows 3, 2, 1.
TEST(TableStream, IndexDefinitionsReplaceTheTablesAndOrderItsRows) {
  TMemTable source;
  MakeNumbered(source, {3, 1, 2});
  source.AddIndexDef("byN", "n", {TIndexOption::ixDescending});
  TBinaryStreamFormat format;
  const auto bytes = Save(source, format);
  TMemTable t;
  t.AddIndexDef("old", "x");
  Load(t, bytes, format);
  ASSERT_EQ(t.IndexDefs().size(), 1u);
  EXPECT_EQ(t.IndexDefs()[0].Name, "byN");
  t.SetIndexName("byN");
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{3, 2, 1}));
}

// Three records: unchanged (1), deleted whose oldest version was inserted
// (2, older version 20), modified with an older unchanged version (3, 30).
std::vector<uint8_t> DeltaStream() {
  // In each record the first Int is the status; after each null flag and value, a further status,
  // null flag and value describe an older version. The record values 2 and 3 have such versions,
  // and the statuses 0 to 3 stand for unchanged, modified, inserted and deleted.
  return StreamBytes()
      .Header(251)
      .List()
      .FieldDef(251, "n", "Integer", 0)
      .End()
      .List()
      .End()
      .List()
      .List()
      .Int(0)
      .Bool(false)
      .Int(1)
      .End()
      .List()
      .Int(3)
      .Bool(false)
      .Int(2)
      .Int(2)
      .Bool(false)
      .Int(20)
      .End()
      .List()
      .Int(1)
      .Bool(false)
      .Int(3)
      .Int(0)
      .Bool(false)
      .Int(30)
      .End()
      .End()
      .Bytes();
}

TEST(TableStream, OlderVersionsAndDeletedRowsFollowTheDeltaFlags) {
  TBinaryStreamFormat format;
  TMemTable t;
  Load(t, DeltaStream(), format);
  EXPECT_EQ(t.StoredRecordCount(), 3u);
  // The deleted record stays among the stored records (three of them) but is left out of
  // RecordCount.
  EXPECT_EQ(t.DeletedRecordCount(), 1);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{1, 3}));  // the deleted row is not visited
  // Stored record 2 is the modified row whose value is 3; its older version holds 30.
  ASSERT_TRUE(t.StoredRecords()[2]->older);
  EXPECT_EQ(t.StoredRecords()[2]->older->values[0].Integer(), 30);

  struct Case {
    std::string name;
    uint32_t set;
    uint32_t cleared;
    std::vector<int64_t> stored;  // newest values written, in order
    bool olderKept;
  };
  const std::vector<Case> cases = {
      {"defaults drop the inserted-then-deleted row", 0, 0, {1, 3}, false},
      {"don't filter deltas keeps it", sfSaveDontFilterDeltas, 0, {1, 2, 3}, false},
      {"deltas write older versions", sfSaveDeltas | sfSaveDontFilterDeltas, 0, {1, 2, 3}, true},
  };
  for (const auto& c : cases) {
    TBinaryStreamFormat f;
    // Each case starts from the default flags, sets its own flags and then clears any it names, so
    // only the flags listed in the case differ from the defaults.
    f.Flags = (kDefaultStreamFlags | c.set) & ~c.cleared;
    TMemTable reloaded;
    TBinaryStreamFormat reader;
    // Saved with the case's flags and read back with a default reader, so any difference in the
    // result comes from the save.
    Load(reloaded, Save(t, f), reader);
    std::vector<int64_t> stored;
    bool older = false;
    for (const auto& record : reloaded.StoredRecords()) {
      stored.push_back(record->values[0].Integer());
      // True if any reloaded record kept an older version.
      older = older || record->older != nullptr;
    }
    EXPECT_EQ(stored, c.stored) << c.name;
    EXPECT_EQ(older, c.olderKept) << c.name;
  }

  // Without sfSaveData no data field is saved and unchanged rows are
  // passed over: only the modified row's status is left.
  TBinaryStreamFormat noData;
  noData.Set(sfSaveData, false);
  // The expected stream is an empty field list, an empty index list and one record holding just
  // Int(1), the modified status.
  EXPECT_EQ(Save(t, noData),
            StreamBytes().Header(251).List().End().List().End().List().List().Int(1).End().End().Bytes());
}

// An empty definition list leaves n and s in place, and the stream's row (status 0, n = 9, s null)
// is added after the row already there.
TEST(TableStream, EmptyDefinitionListKeepsTheStructureAndAddsRows) {
  TMemTable t;
  MakeNumbered(t, {1});
  const auto bytes = StreamBytes()
                         .Header(251)
                         .List()
                         .End()
                         .List()
                         .End()
                         .List()
                         .List()
                         .Int(0)
                         .Bool(false)
                         .Int(9)
                         .Bool(true)
                         .End()
                         .End()
                         .Bytes();
  TBinaryStreamFormat format;
  Load(t, bytes, format);
  EXPECT_EQ(t.FieldCount(), 2u);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{1, 9}));
}

// Both the design-time field "a" and "extra" give way to the stream's n and s, and the table is
// open again afterwards.
TEST(TableStream, LoadingDefinitionsReplacesDesignTimeFields) {
  TMemTable t;
  t.AddFieldDef("a", TFieldType::ftInteger);
  t.CreateField(TFieldDef{"a", TFieldType::ftInteger});
  t.CreateField(TFieldDef{"extra", TFieldType::ftFloat});
  t.Open();
  TBinaryStreamFormat format;
  Load(t, VersionedStream(251), format);
  EXPECT_TRUE(t.Active());
  ASSERT_EQ(t.FieldCount(), 2u);
  EXPECT_EQ(t.Fields(0).FieldName(), "n");
  EXPECT_EQ(t.FieldDefs().size(), 2u);

  // Without sfLoadDef the stream's definitions are read and passed over.
  TMemTable kept;
  // With sfLoadDef cleared, kept keeps its own n and s and takes the stream's row (7, "x") into
  // them.
  MakeNumbered(kept, {});
  format.Set(sfLoadDef, false);
  Load(kept, VersionedStream(251), format);
  EXPECT_EQ(kept.Fields(1).Size(), 10);
  EXPECT_EQ(Column(kept, 0), (std::vector<int64_t>{7}));
}

TEST(TableStream, AutoIncCounterEndsAtTheHighestValueRead) {
  const auto bytes = StreamBytes()
                         .Header(251)
                         .List()
                         .FieldDef(251, "id", "AutoInc", 0)
                         .End()
                         .List()
                         .End()
                         .List()
                         .List()
                         .Int(0)
                         .Bool(false)
                         .Int(17)
                         .End()
                         .List()
                         .Int(0)
                         .Bool(false)
                         .Int(5)
                         .End()
                         .End()
                         .Bytes();
  TMemTable t;
  TBinaryStreamFormat format;
  Load(t, bytes, format);
  // The counter ends at the highest value read (17), not at the last one (5), so the next post
  // numbers its row 18.
  EXPECT_EQ(t.AutoIncCounter(), 17);
  t.Append();
  t.Post();
  EXPECT_EQ(t.Fields(0).AsInteger(), 18);

  // A table that loads itself before it opens (as a project table with
  // LoadOnOpen does) keeps the counter its load raised.
  TMemTable hooked;
  hooked.AddFieldDef("id", TFieldType::ftAutoInc);
  bool loading = false;
  hooked.BeforeOpen = [&](TMemTable& table) {
    if (loading) return;  // the load opens the table itself
    loading = true;
    Load(table, bytes, format);
    loading = false;
  };
  hooked.Open();
  // The load made from BeforeOpen brings in both rows, and Open does not reset the counter, so the
  // next post still gives 18.
  EXPECT_EQ(hooked.RecordCount(), 2);
  hooked.Append();
  hooked.Post();
  EXPECT_EQ(hooked.Fields(0).AsInteger(), 18);
}

// Each case loads into a fresh table and format. "cut inside a record" drops the last four bytes
// of VersionedStream(251): the two End markers, 'x' and its length byte, which leaves the stream
// ending on the String tag.
TEST(TableStream, DamagedStreamsRaiseAndKeepCompletedRecords) {
  const auto good = VersionedStream(251);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, kStreamReadError},
      {"wrong signature", {'T', 'P', 'F', '1', 0x03, 0xFB, 0x00}, kInvalidStreamFormat},
      {"cut inside a record", std::vector<uint8_t>(good.begin(), good.end() - 4), kStreamReadError},
      {"status not an integer",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "n", "Integer", 0)
           .End()
           .List()
           .End()
           .List()
           .List()
           .Str("x")
           .End()
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"unknown status",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "n", "Integer", 0)
           .End()
           .List()
           .End()
           .List()
           .List()
           .Int(4)
           .Bool(true)
           .End()
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"record entry without a version",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "n", "Integer", 0)
           .End()
           .List()
           .End()
           .List()
           .List()
           .End()
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"record entry not a list",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "n", "Integer", 0)
           .End()
           .List()
           .End()
           .List()
           .Int(0)
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"field size beyond bounds",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "s", "String", 70000)
           .End()
           .List()
           .End()
           .List()
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"negative field size",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "s", "String", -1)
           .End()
           .List()
           .End()
           .List()
           .End()
           .Bytes(),
       kInvalidPropertyValue},
      {"empty field name",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "", "Integer", 0)
           .End()
           .List()
           .End()
           .List()
           .End()
           .Bytes(),
       "Field name missing"},
      {"no fields at all", StreamBytes().Header(251).List().End().List().End().List().End().Bytes(),
       "Couldnt determine field count for load."},
      {"text claiming more than the stream holds",
       StreamBytes()
           .Header(251)
           .List()
           .FieldDef(251, "s", "Memo", 0)
           .End()
           .List()
           .End()
           .List()
           .List()
           .Int(0)
           .Bool(false)
           .Raw({0x0C, 0xF0, 0xFF, 0xFF, 0x7F, 'a'})
           .Bytes(),
       kStreamReadError},
  };
  for (const auto& c : cases) {
    TMemTable t;
    TBinaryStreamFormat format;
    // The error text is compared whole, so each kind of damage has to fail with its own message.
    EXPECT_EQ(ErrorOf([&] { Load(t, c.bytes, format); }), c.message) << c.name;
  }

  // Two records, the second cut off: the first stays, the table is open.
  auto twoRows = StreamBytes()
                     .Header(251)
                     .List()
                     .FieldDef(251, "n", "Integer", 0)
                     .End()
                     .List()
                     .End()
                     .List()
                     .List()
                     .Int(0)
                     .Bool(false)
                     .Int(1)
                     .End()
                     .List()
                     .Int(0)
                     .Bool(false)
                     .Bytes();
  // The first record was complete before the stream ran out, so it stays and the table is left
  // open.
  TMemTable t;
  TBinaryStreamFormat format;
  EXPECT_EQ(ErrorOf([&] { Load(t, twoRows, format); }), kStreamReadError);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{1}));
}

// One Integer field and one record of `versions` versions, each null.
std::vector<uint8_t> RecordOfVersions(size_t versions) {
  // Each version is written as status 1 with the null flag set, so it carries no value.
  StreamBytes bytes;
  bytes.Header(251).List().FieldDef(251, "n", "Integer", 0).End().List().End().List().List();
  for (size_t i = 0; i < versions; ++i) bytes.Int(1).Bool(true);
  return bytes.End().End().Bytes();
}

// A stream decides how many versions a record has: beyond the ceiling the
// record is damage, and the versions read so far are freed one by one (a
// chain freed through itself took a stack frame per version).
TEST(TableStream, ARecordsVersionsHaveACeiling) {
  struct Case {
    size_t versions;
    bool loads;
  };
  const Case cases[] = {
      {TBinaryStreamFormat::kMaxRecordVersions, true},
      {TBinaryStreamFormat::kMaxRecordVersions + 1, false},
      {300000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versions);
    TMemTable t;
    TBinaryStreamFormat format;
    const std::string error = ErrorOf([&] { Load(t, RecordOfVersions(c.versions), format); });
    if (c.loads) {
      // ErrorOf returns "(nothing raised)" when the call does not throw; exactly
      // kMaxRecordVersions versions still load.
      EXPECT_EQ(error, "(nothing raised)");
      EXPECT_EQ(t.RecordCount(), 1);
    } else {
      EXPECT_EQ(error, kInvalidPropertyValue);
      // A record over the ceiling is not kept, so no record is left in the table.
      EXPECT_EQ(t.RecordCount(), 0);
    }
  }
}

TEST(TableStream, AFailedSaveKeepsTheBytesWrittenBeforeIt) {
  TMemTable source;
  MakeNumbered(source, {1, 2, 3});
  // The event throws for the third record only, after the first two have been written.
  source.OnSaveRecord = [](TMemTable& table, bool&) {
    if (table.Fields(0).AsInteger() == 3) throw std::runtime_error("disk full");
  };
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream;
  EXPECT_EQ(ErrorOf([&] { SaveTableToStream(source, stream, &format); }), "disk full");
  source.OnSaveRecord = nullptr;
  const auto complete = Save(source, format);
  // Everything up to the third record entry reached the stream.
  const size_t thirdRecord =
      complete.size() - 1 -
      StreamBytes().List().Int(2).Bool(false).Int(3).Bool(false).Str("r3").End().Bytes().size();
  EXPECT_EQ(testing::BytesOf(stream),
            std::vector<uint8_t>(complete.begin(), complete.begin() + static_cast<long>(thirdRecord)));
  // The table is usable afterwards.
  EXPECT_EQ(Column(source, 0), (std::vector<int64_t>{1, 2, 3}));
}

TEST(TableStream, RefusedSavesAndLoadsSayWhy) {
  TMemTable t;
  datamend::TMemoryStream stream;
  // A null format is refused for a save and for a load alike, with the same message.
  EXPECT_EQ(ErrorOf([&] { SaveTableToStream(t, stream, nullptr); }), "No format specified.");
  EXPECT_EQ(ErrorOf([&] { LoadTableFromStream(t, stream, nullptr); }), "No format specified.");
  TBinaryStreamFormat format;
  // The table was never opened, so a save with a real format throws EDatabaseError.
  EXPECT_THROW(SaveTableToStream(t, stream, &format), EDatabaseError);  // closed

  // A table that starts a load of its own when it opens, opened by a load
  // on the same format: the second load is refused, and the format serves
  // the next load as before.
  TMemTable source;
  MakeNumbered(source, {1, 2});
  const std::vector<uint8_t> bytes = Save(source, format);
  TMemTable other;
  TMemTable reentrant;
  // The inner load uses the same format while the outer load is still running, so it is refused
  // with kLoadAlreadyRunning and `other` never opens.
  reentrant.BeforeOpen = [&](TMemTable&) { Load(other, bytes, format); };
  EXPECT_EQ(ErrorOf([&] { Load(reentrant, bytes, format); }), TCustomStreamFormat::kLoadAlreadyRunning);
  EXPECT_FALSE(other.Active());
  reentrant.BeforeOpen = nullptr;
  // After the refusal the format loads as before and reentrant holds 1 and 2.
  Load(reentrant, bytes, format);
  EXPECT_EQ(Column(reentrant, 0), (std::vector<int64_t>{1, 2}));

  // The same for a save started by a save's event: refused, and the outer
  // save writes what it would have written alone.
  std::string nestedError;
  // ErrorOf catches the nested save's error inside the event, so the outer save carries on; since
  // source has not changed since bytes were taken, its output must equal bytes.
  source.OnSaveRecord = [&](TMemTable&, bool&) { nestedError = ErrorOf([&] { Save(reentrant, format); }); };
  EXPECT_EQ(Save(source, format), bytes);
  EXPECT_EQ(nestedError, TCustomStreamFormat::kSaveAlreadyRunning);
  source.OnSaveRecord = nullptr;
  // reentrant now holds the rows loaded from bytes, so its own save gives the same bytes.
  EXPECT_EQ(Save(reentrant, format), bytes);
}

// A save started inside a load on the same format (a table that stores
// itself as the load closes it), and a load started inside a save, each
// work on streams of their own: with both compress events assigned every
// operation has a temporary stream, and neither the outer nor the inner
// one loses its bytes (checked under ASan).
TEST(TableStream, ASaveInsideALoadAndALoadInsideASaveKeepTheirOwnStreams) {
  TBinaryStreamFormat format;
  format.OnCompress = FlipBytes;
  format.OnDeCompress = FlipBytes;
  TMemTable a;
  MakeNumbered(a, {1, 2});
  TMemTable b;
  MakeNumbered(b, {7, 8, 9});
  const std::vector<uint8_t> bytesOfA = Save(a, format);
  const std::vector<uint8_t> bytesOfB = Save(b, format);

  // A load into b closes it to take the stream's structure.
  std::vector<uint8_t> savedAsItClosed;
  // The save runs when the load closes b, before b takes a's structure, so it writes b's old three
  // rows exactly as bytesOfB.
  b.BeforeClose = [&](TMemTable& closing) { savedAsItClosed = Save(closing, format); };
  Load(b, bytesOfA, format);
  b.BeforeClose = nullptr;
  EXPECT_EQ(savedAsItClosed, bytesOfB);
  EXPECT_EQ(Column(b, 0), (std::vector<int64_t>{1, 2}));

  TMemTable loadedWhileSaving;
  // The Active check limits the nested load to the first record's event; later events find the
  // table already open.
  a.OnSaveRecord = [&](TMemTable&, bool&) {
    if (!loadedWhileSaving.Active()) Load(loadedWhileSaving, bytesOfB, format);
  };
  EXPECT_EQ(Save(a, format), bytesOfA);
  a.OnSaveRecord = nullptr;
  EXPECT_EQ(Column(loadedWhileSaving, 0), (std::vector<int64_t>{7, 8, 9}));
}

TEST(TableStream, SaveMapFollowsKindVisibilityAndBlobFlags) {
  TMemTable t;
  t.AddFieldDef("data", TFieldType::ftInteger);
  t.AddFieldDef("calc", TFieldType::ftInteger);
  t.AddFieldDef("memo", TFieldType::ftMemo);
  t.AddFieldDef("hidden", TFieldType::ftInteger);
  t.Open();
  // calc becomes fkCalculated and hidden becomes non-visible, so each flag in the cases below
  // controls exactly one field.
  t.Fields(1).SetFieldKind(TFieldKind::fkCalculated);
  t.Fields(3).SetVisible(false);
  struct Case {
    std::string name;
    uint32_t set;
    uint32_t cleared;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"defaults", 0, 0, {"data", "memo", "hidden"}},
      {"without blobs", 0, sfSaveBlobs, {"data", "hidden"}},
      {"without non-visible", 0, sfSaveNonVisible, {"data", "memo"}},
      {"with calculated", sfSaveCalculated, 0, {"data", "calc", "memo", "hidden"}},
      {"without data blobs stay", 0, sfSaveData, {"memo"}},
  };
  for (const auto& c : cases) {
    TBinaryStreamFormat f;
    f.Flags = (kDefaultStreamFlags | c.set) & ~c.cleared;
    TMemTable loaded;
    TBinaryStreamFormat reader;
    if (c.fields.empty()) continue;
    Load(loaded, Save(t, f), reader);
    std::vector<std::string> names;
    for (size_t i = 0; i < loaded.FieldCount(); ++i) names.push_back(loaded.Fields(i).FieldName());
    EXPECT_EQ(names, c.fields) << c.name;
  }
}

TEST(TableStream, TargetIsEmptiedOrAppendedToAndLoadStopsAfterTheRecords) {
  TMemTable source;
  MakeNumbered(source, {1});
  TBinaryStreamFormat format;
  const auto plain = Save(source, format);

  const std::vector<uint8_t> old{'o', 'l', 'd'};
  {
    datamend::TMemoryStream stream(old);
    SaveTableToStream(source, stream, &format);
    EXPECT_EQ(testing::BytesOf(stream), plain);
  }
  {
    datamend::TMemoryStream stream(old);
    // Appending keeps "old" ahead of the save, so the stream grows by exactly three bytes.
    format.Set(sfSaveAppend, true);
    SaveTableToStream(source, stream, &format);
    const auto bytes = testing::BytesOf(stream);
    EXPECT_EQ(bytes.size(), plain.size() + 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), old);
    format.Set(sfSaveAppend, false);
  }
  {
    datamend::TMemoryStream stream(old);
    // The insert begins at position 1, keeping the single 'o' before it, and the stream ends up
    // one byte longer than a plain save.
    stream.SetPosition(1);
    format.Set(sfSaveInsert, true);
    SaveTableToStream(source, stream, &format);
    EXPECT_EQ(static_cast<size_t>(stream.Size()), plain.size() + 1);
    EXPECT_EQ(stream.Data()[0], 'o');
    format.Set(sfSaveInsert, false);
  }

  // Two bytes after the end of the saved table; the load must stop after the record list and leave
  // the stream's position at the end of the table's bytes.
  std::vector<uint8_t> trailing = plain;
  trailing.insert(trailing.end(), {0xAA, 0xBB});
  datamend::TMemoryStream in(trailing);
  TMemTable t;
  LoadTableFromStream(t, in, &format);
  EXPECT_EQ(static_cast<size_t>(in.Position()), plain.size());
}

TEST(TableStream, CompressEventsWrapTheStream) {
  TMemTable source;
  MakeNumbered(source, {4, 5});
  TBinaryStreamFormat format;
  format.OnCompress = FlipBytes;
  format.OnDeCompress = FlipBytes;
  datamend::TMemoryStream stream;
  SaveTableToStream(source, stream, &format);
  // FlipBytes has turned the 'T' of the signature into 0E, so the bytes in the stream are the
  // flipped ones and the load has to undo them.
  EXPECT_NE(stream.Data()[0], 'T');
  TMemTable t;
  LoadTableFromStream(t, stream, &format);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{4, 5}));
}

TEST(TableStream, EventsSeeAndFilterRecords) {
  TMemTable source;
  MakeNumbered(source, {1, 2, 3, 4});
  TBinaryStreamFormat format;
  int savedFields = 0;
  // Six calls: the three records that the next event keeps, times two fields each.
  source.OnSaveField = [&](TMemTable&, size_t, TField&) { ++savedFields; };
  source.OnSaveRecord = [](TMemTable& table, bool& accept) { accept = table.Fields(0).AsInteger() != 2; };
  const auto bytes = Save(source, format);
  EXPECT_EQ(savedFields, 6);
  TMemTable t;
  // The load event refuses 3 after the save event has already dropped 2, so only 1 and 4 remain.
  t.OnLoadRecord = [](TMemTable& table, bool& accept) { accept = table.Fields(0).AsInteger() != 3; };
  std::vector<int> progress;
  t.OnProgress = [&](TMemTable&, int percent, TProgressCode) { progress.push_back(percent); };
  Load(t, bytes, format);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
}

// A field event works on the record being written or read: a value set in
// OnSaveField is the one written, and OnLoadField sees each value as the
// field holds it, text already cut to the field's size.
TEST(TableStream, FieldEventsSeeTheValuesInTheRecord) {
  TMemTable source;
  MakeNumbered(source, {1, 2});
  TBinaryStreamFormat format;
  source.OnSaveField = [](TMemTable& table, size_t index, TField& field) {
    // The value set in the event is the one written, so 1 and 2 load as 10 and 20.
    if (index == 0) field.SetAsInteger(table.Fields(0).AsInteger() * 10);
  };
  const auto bytes = Save(source, format);
  TMemTable t;
  Load(t, bytes, format);
  EXPECT_EQ(Column(t, 0), (std::vector<int64_t>{10, 20}));

  // "ab数据" is six bytes in GBK; a field of four holds "ab数".
  const auto longText = StreamBytes()
                            .Header(251)
                            .List()
                            .FieldDef(251, "s", "String", 4)
                            .FieldDef(251, "w", "SmallInt", 0)
                            .End()
                            .List()
                            .End()
                            .List()
                            .List()
                            .Int(0)
                            .Bool(false)
                            .Utf8("ab\xE6\x95\xB0\xE6\x8D\xAE")
                            .Bool(false)
                            .Int(-5)
                            .End()
                            .End()
                            .Bytes();
  TMemTable u;
  std::vector<std::string> seen;
  u.OnLoadField = [&](TMemTable&, size_t, TField& field) { seen.push_back(field.AsString()); };
  Load(u, longText, format);
  // OnLoadField sees the text already cut to four bytes, and the SmallInt as "-5".
  EXPECT_EQ(seen, (std::vector<std::string>{"ab\xCA\xFD", "-5"}));
  u.First();
  EXPECT_EQ(u.FieldByName("s").AsString(), "ab\xCA\xFD");
}

TEST(TableStream, ChineseTextTravelsAsUtf8AndWideLabelsAreRead) {
  const auto bytes = StreamBytes()
                         .Header(251)
                         .List()
                         .Str("mc")
                         .Str("String")
                         .Int(30)
                         .Raw({0x12, 0x02, 0x00, 0x00, 0x00, 0x0D, 0x54, 0xF0, 0x79})  // 名称 as UTF-16
                         .Str("")
                         .Int(30)
                         .Bool(false)
                         .Bool(false)
                         .Str("Data")
                         .Str("")
                         .End()
                         .List()
                         .End()
                         .List()
                         .List()
                         .Int(0)
                         .Bool(false)
                         .Utf8("\xE5\xB7\xA5\xE7\xA8\x8B")
                         .End()
                         .End()
                         .Bytes();
  TMemTable t;
  TBinaryStreamFormat format;
  Load(t, bytes, format);
  // The label comes from a wide-string entry and arrives as the bytes the table holds.
  EXPECT_EQ(t.Fields(0).DisplayLabel(), "\xC3\xFB\xB3\xC6");
  t.First();
  EXPECT_EQ(t.Fields(0).AsString(), "\xB9\xA4\xB3\xCC");
  const auto saved = Save(t, format);
  // Utf8 writes the tag 14, the length 6 in four bytes low first through AppendLength, then the
  // six bytes; the saved stream must contain that sequence somewhere.
  const std::vector<uint8_t> utf8 = {0x14, 0x06, 0x00, 0x00, 0x00, 0xE5, 0xB7, 0xA5, 0xE7, 0xA8, 0x8B};
  EXPECT_NE(std::search(saved.begin(), saved.end(), utf8.begin(), utf8.end()), saved.end());
}

TEST(TableStream, ProgressIsReportedOncePerHundredRecords) {
  std::vector<int> values(250);
  for (int i = 0; i < 250; ++i) values[static_cast<size_t>(i)] = i;
  TMemTable source;
  MakeNumbered(source, values);
  std::vector<int> saves;
  source.OnProgress = [&](TMemTable&, int percent, TProgressCode code) {
    if (code == TProgressCode::mtpcSave) saves.push_back(percent);
  };
  TBinaryStreamFormat format;
  const auto bytes = Save(source, format);
  // 100 of 250 records is 40 percent and 200 is 80; the save reports 0 twice before those and 100
  // at the end.
  EXPECT_EQ(saves, (std::vector<int>{0, 0, 40, 80, 100}));

  TMemTable t;
  std::vector<int> loads;
  t.OnProgress = [&](TMemTable&, int percent, TProgressCode code) {
    if (code == TProgressCode::mtpcLoad) loads.push_back(percent);
  };
  Load(t, bytes, format);
  // The load reports four times, and the later record report has the higher percentage.
  ASSERT_EQ(loads.size(), 4u);  // start, the 100th and 200th record, end
  EXPECT_LT(loads[1], loads[2]);
  // With the progress flags cleared the same load reports nothing.
  t.ProgressFlags.clear();
  loads.clear();
  Load(t, bytes, format);
  EXPECT_TRUE(loads.empty());
}

TEST(TableStream, BufferSizeNeverDropsBelowTheMinimum) {
  TBinaryStreamFormat format;
  // A request below the minimum is raised to 16384, while 65536 is kept as asked.
  format.SetBufferSize(100);
  EXPECT_EQ(format.BufferSize(), 16384);
  format.SetBufferSize(65536);
  EXPECT_EQ(format.BufferSize(), 65536);
  EXPECT_EQ(format.GetFormatVersion(), "3.00");
}

}  // namespace
}  // namespace projectdb
