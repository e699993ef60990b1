/*
 * Table-driven checks of the entry_name functions: which names may be unpacked, how text is
 * escaped for showing, how names compare and fold to a key, how stored bytes decode to valid
 * UTF-8, and how an entry name becomes a relative path. Each failure message passes the name
 * through ShownText, so a case full of control bytes cannot disturb the test output.
 */
#include "pack/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only ".." as a whole component is refused, so "..a", "a..\\b" and "..." pass. Backslash and
// slash both split components, and a leading separator, a drive prefix or an embedded NUL is
// refused.
TEST(EntryName, SafeNamesStayBelowTheTarget) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"index.html", true},
      {"css\\site.css", true},
      {"a/b/c.txt", true},
      {"..a", true},
      {"a..\\b", true},
      {"...", true},
      {"页面\\首页.html", true},
      {"..", false},
      {"..\\x", false},
      {"../x", false},
      {"a\\..\\..\\x", false},
      {"a/../x", false},
      {"a\\..", false},
      {"\\etc\\passwd", false},
      {"/etc/passwd", false},
      {"C:\\x", false},
      {"c:x", false},
      {std::string("..\0x", 4), false},
      {std::string("a\0b", 3), false},
      // Names that would steer a terminal showing them.
      {"\x1B]0;pwned\x07\x1B[2J\\", false},
      {"line\nbreak.txt", false},
      {"tab\there", false},
      {"del\x7F", false},
      {"csi\xC2\x9B"
       "2J",
       false},                      // U+009B
      {"next\xC2\x85line", false},  // U+0085
      {"txt.\xE2\x80\xAE"
       "exe",
       false},                     // right-to-left override
      {"sep\xE2\x80\xA8", false},  // line separator
      {"é\xC2\xA0nbsp", true},     // U+00A0 shows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::IsSafeEntryName(c.name), c.safe) << pack::ShownText(c.name);
  }
}

TEST(EntryName, ShownTextEscapesWhatWouldSteerATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain/页面 1.html", "plain/页面 1.html"},
      {"\x1B]0;pwned\x07\x1B[2J\\", "\\x1B]0;pwned\\x07\\x1B[2J\\"},
      {"a\r\nPanehost: forged", "a\\x0D\\x0APanehost: forged"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B"
       "31m",
       "\\u009B31m"},
      {"\xE2\x80\xAE"
       "rtl\xE2\x81\xA9",
       "\\u202Ertl\\u2069"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"bad\xFF\xC0\xAF", "bad\\xFF\\xC0\\xAF"},  // no UTF-8 character
      {"cut\xE9\xA1", "cut\\xE9\\xA1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::ShownText(c.text), c.shown) << c.shown;
  }
}

// The key must agree with SameEntryName in every case, because PackIndex hashes EntryNameKey and
// then confirms a candidate with SameEntryName; a key that split equal names would hide entries.
TEST(EntryName, ComparisonFoldsOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"Index.HTML", "index.html", true},
      {"a\\B.txt", "A\\b.txt", true},
      {"é.txt", "É.txt", false},  // only A..Z fold
      {"[", "{", false},          // 0x5B and 0x7B differ by the case bit but are not letters
      {"a", "ab", false},
      {"首页", "首页", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::SameEntryName(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(pack::EntryNameKey(c.a) == pack::EntryNameKey(c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Each invalid byte gets its own replacement: one for the lone byte, two for the cut-off pair,
// three for the three-byte surrogate. A valid four-byte character passes unchanged.
TEST(EntryName, DecodingReplacesInvalidUtf8AndKeepsValidText) {
  struct Case {
    std::string stored;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"首页.html", "首页.html"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xE9\xA6", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                // cut-off sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // outside the BMP
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::DecodeUtf8Name(c.stored), c.decoded);
  }
}

TEST(EntryName, BackslashesBecomePathSeparators) {
  // Only backslashes are rewritten; a name without one comes back as it is.
  EXPECT_EQ(pack::EntryNameToRelativePath("a\\b\\c.txt"), "a/b/c.txt");
  EXPECT_EQ(pack::EntryNameToRelativePath("plain"), "plain");
}

}  // namespace
