/*
 * Tests json_text's lenient reader, member conversions and compact writer through tables of inputs
 * and expected results, each failure labelled with its case. They pin the depth limit at
 * kMaxJsonDepth, including nesting hidden after a byte order mark or inside a member. They also
 * check that a tree far deeper than any recursive writer survives is still written.
 */
#include "bridge/json_text.h"

#include <gtest/gtest.h>

namespace panehost::bridge {
namespace {

TEST(JsonText, LenientReaderTakesFirstValueAndIgnoresTheRest) {
  struct Case {
    const char* text;
    bool parses;
    // Compared only when parses is true; failing cases leave it empty.
    const char* compact;  // when it parses
  };
  // Only whitespace or a UTF-8 byte order mark may come before the value; words before it fail,
  // anything after the first complete value is ignored, and unfinished objects or unquoted keys
  // fail.
  const Case cases[] = {
      {"{\"a\":1}", true, "{\"a\":1}"},
      {"  {\"a\":1} trailing words", true, "{\"a\":1}"},
      {"{\"a\":1}{\"b\":2}", true, "{\"a\":1}"},
      {"[1,2]x", true, "[1,2]"},
      {"42", true, "42"},
      {"\"text\"", true, "\"text\""},
      {"", false, ""},
      {"   ", false, ""},
      {"{\"a\":", false, ""},
      {"{a:1}", false, ""},
      {"not json", false, ""},
      {"words before {\"a\":1}", false, ""},
      {"true", true, "true"},
      {"null", true, "null"},
      {"-1.5", true, "-1.5"},
      {"\t\r\n{\"a\":1}", true, "{\"a\":1}"},
      {"\xEF\xBB\xBF[1]", true, "[1]"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseJsonLenient(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (parsed) {
      EXPECT_EQ(WriteCompactJson(*parsed), c.compact) << c.text;
    }
  }
}

TEST(JsonText, MembersReadAsTextIntegerAndBoolean) {
  // "big" exceeds int64_t, so MemberInteger gives 0 while MemberText still writes its digits.
  const Json object = Json::parse(R"({
    "s": "abc", "digits": "2", "signed": "-15", "spaced": " 2", "word": "false", "empty": "",
    "int": 7, "neg": -3, "half": 2.5, "frac": 2.6, "big": 18446744073709551615,
    "t": true, "f": false, "n": null, "zero": 0, "arr": [1, "x/y"], "obj": {"k": "v"}
  })");
  struct Case {
    const char* member;
    std::string text;
    int64_t integer;
    bool boolean;
  };
  // "half" 2.5→2 and "frac" 2.6→3 show rounding to even; "spaced" and "word" show that strings
  // must be bare decimal digits to give an integer, yet any non-empty string is true; "arr" shows
  // the writer escaping '/'.
  const Case cases[] = {
      {"s", "abc", 0, true},
      {"digits", "2", 2, true},
      {"signed", "-15", -15, true},
      {"spaced", " 2", 0, true},
      {"word", "false", 0, true},
      {"empty", "", 0, false},
      {"int", "7", 7, true},
      {"neg", "-3", -3, true},
      {"half", "2.5", 2, true},
      {"frac", "2.6", 3, true},
      {"big", "18446744073709551615", 0, true},
      {"t", "true", 1, true},
      {"f", "false", 0, false},
      {"n", "null", 0, false},
      {"zero", "0", 0, false},
      {"arr", "[1,\"x\\/y\"]", 0, true},
      {"obj", "{\"k\":\"v\"}", 0, true},
      {"absent", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(MemberText(object, c.member), c.text);
    EXPECT_EQ(MemberInteger(object, c.member), c.integer);
    EXPECT_EQ(MemberBoolean(object, c.member), c.boolean);
  }
  // A non-object gives the defaults rather than throwing.
  const Json notAnObject = Json::parse("[1]");
  EXPECT_EQ(MemberInteger(notAnObject, "Command"), 0);
  EXPECT_EQ(MemberText(notAnObject, "Command"), "");
}

TEST(JsonText, WriterEscapesExactlyAsPagesExpect) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string written;
  };
  const Case cases[] = {
      {"quote, backslash, slash", "a\"b\\c/d", R"("a\"b\\c\/d")"},
      {"named controls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"Latin-1", "\xC3\xA9", R"("\u00e9")"},
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", R"("\u4e2d\u6587")"},
      {"outside the BMP as two units", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteCompactJson(Json(c.utf8)), c.written) << c.what;
  }
  // Members come out in input order ("b" before "a") because Json keeps insertion order.
  const Json object = Json::parse(R"({"b":1,"a":[true,null,1.5,{"\u00e9":"x"}],"c":{}})");
  EXPECT_EQ(WriteCompactJson(object), R"({"b":1,"a":[true,null,1.5,{"\u00e9":"x"}],"c":{}})");
}

// Nested(3) gives "[[[]]]"; inner sits in the middle.
std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonText, NestingDeeperThanTheLimitIsNotJson) {
  const std::string atLimit = Nested(kMaxJsonDepth);
  struct Case {
    std::string what;
    std::string text;
    bool parses;
  };
  // The table shows exactly kMaxJsonDepth levels parsing and one more failing. The limit holds
  // after a byte order mark and inside a member, brackets inside strings are not counted, and deep
  // text after the first value is skipped.
  const Case cases[] = {
      {"at the limit", atLimit, true},
      {"one level more", Nested(kMaxJsonDepth + 1), false},
      {"objects and arrays", "{\"a\":" + Nested(kMaxJsonDepth - 1) + ",\"b\":1}", true},
      // The tree's copy once crashed on this: a deep member followed by another.
      {"deep member, then another", "{\"a\":" + Nested(100000) + ",\"b\":1}", false},
      {"after a byte order mark", "\xEF\xBB\xBF" + Nested(kMaxJsonDepth + 1), false},
      {"brackets inside strings do not count", "[\"" + std::string(100000, '[') + "\\\"]\"]", true},
      {"deep text after the first value is ignored", "[1] " + Nested(100000), true},
      {"a deep unclosed text", std::string(100000, '{'), false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseJsonLenient(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.what;
  }
  // A tree at the limit writes back to its own text.
  EXPECT_EQ(WriteCompactJson(*ParseJsonLenient(atLimit)), atLimit);
}

TEST(JsonText, WriterWritesADeepTreeWithoutRecursion) {
  // The loop starts from one array and wraps it kDepth-1 times, giving kDepth levels.
  constexpr size_t kDepth = 200000;  // far beyond what a recursive writer's stack survives
  Json tree = Json::array();
  for (size_t i = 1; i < kDepth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  // kDepth opening brackets followed by as many closing ones.
  EXPECT_EQ(WriteCompactJson(tree), Nested(kDepth));
}

}  // namespace
}  // namespace panehost::bridge
