// The values as a table keeps them: every kind of field value in and out
// unchanged, text inside the value and in a block of its own, copies and
// moves that never share a block.
#include "table/stored_value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace projectdb {
namespace {

using namespace std::string_literals;

TEST(StoredValue, EveryFieldValueComesBackAsItWent) {
  const std::vector<FieldValue> values = {
      FieldValue{},
      true,
      false,
      int64_t{-9223372036854775807LL - 1},
      int64_t{42},
      -0.0,
      1e300,
      Currency{123456789},
      ""s,
      "fourteen bytes"s,   // the longest text held inside
      "fifteen bytes.."s,  // the shortest held in a block
      "a\0b"s,             // text may hold zero bytes
      "\xCA\xFD\xBE\xDD"s + std::string(300, 'x'),
  };
  for (const FieldValue& value : values) {
    TStoredValue stored;
    stored.Assign(value);
    EXPECT_EQ(stored.ToFieldValue(), value) << value.index();
    EXPECT_EQ(stored.IsNull(), IsNullValue(value));
  }
}

TEST(StoredValue, CopiesAndMovesKeepTheirOwnText) {
  const std::string longText(40, 'L');
  for (const std::string& text : {"short"s, longText}) {
    TStoredValue a;
    a.SetText(text);
    TStoredValue b(a);
    a.SetText("changed");
    EXPECT_EQ(b.Text(), text);
    TStoredValue c;
    c.SetInteger(7);
    c = b;
    EXPECT_EQ(c.Text(), text);
    TStoredValue& same = c;
    c = same;  // assigned to itself: nothing lost
    EXPECT_EQ(c.Text(), text);
    TStoredValue d(std::move(c));
    EXPECT_EQ(d.Text(), text);
    EXPECT_TRUE(c.IsNull());  // the text went with the move
    TStoredValue e;
    e.SetText(longText);
    e = std::move(d);
    EXPECT_EQ(e.Text(), text);
  }
}

TEST(StoredValue, TextTakenFromItselfIsCopiedFirst) {
  const std::string longText = "0123456789abcdefghijklmnopqrstuvwxyz";
  TStoredValue v;
  v.SetText(longText);
  v.SetText(v.Text().substr(2, 30));  // stays long
  EXPECT_EQ(v.Text(), longText.substr(2, 30));
  v.SetText(v.Text().substr(1, 5));  // becomes short
  EXPECT_EQ(v.Text(), longText.substr(3, 5));
  v.SetText(v.Text().substr(1));  // short from short
  EXPECT_EQ(v.Text(), longText.substr(4, 4));
}

TEST(StoredValue, AValueOfAnotherKindIsRefusedAsTheVariantWouldRefuseIt) {
  TStoredValue v;
  v.SetFloat(1.5);
  EXPECT_EQ(v.Float(), 1.5);
  EXPECT_THROW(v.Integer(), std::bad_variant_access);
  EXPECT_THROW(v.Text(), std::bad_variant_access);
  v.SetNull();
  EXPECT_THROW(v.Boolean(), std::bad_variant_access);
  EXPECT_THROW(v.CurrencyValue(), std::bad_variant_access);
  v.SetText(std::string(20, 't'));
  EXPECT_EQ(v.GetKind(), TStoredValue::Kind::Text);
  EXPECT_THROW(v.Float(), std::bad_variant_access);
}

}  // namespace
}  // namespace projectdb
