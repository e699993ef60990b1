// The in-memory INI text: parsing, lookups that ignore case and find the
// last repeat, writes, removals and the produced text.
#include "ini/mem_ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace projectdb {
namespace {

// One lookup row: the text is parsed, the value under section and key is asked for with
// "<default>" as the fallback, and the answer must equal expected; name labels the row in a
// failure message.
struct ReadCase {
  std::string name;
  std::string text;
  std::string section;
  std::string key;
  std::string expected;  // "<default>" when the default comes back
};

TEST(MemIni, ParsedTextAnswersLookups) {
  // Rows holding a NUL give the string an explicit length so the NUL and the bytes after it stay
  // in the text; a plain literal would stop at the NUL.
  const std::vector<ReadCase> cases = {
      {"lower-case lookup", "[FILEINFO]\r\nVERSION=19.00", "fileinfo", "version", "19.00"},
      {"blanks around =", "[FILEINFO]\r\n  VERSION = 18.00  \r\n", "FILEINFO", "VERSION", "18.00"},
      {"LF endings", "[a]\nk=1\nj=2\n", "a", "j", "2"},
      {"CR endings", "[a]\rk=1\rj=2", "a", "j", "2"},
      {"mixed endings and blank lines", "[a]\r\n\r\n\nk=1\r\r\nj=2", "a", "j", "2"},
      {"line before first section dropped", "k=0\r\n[a]\r\nj=1", "a", "k", "<default>"},
      {"comment vanishes", "[a]\r\n  ;k=1\r\n", "a", "k", "<default>"},
      {"number sign is an ordinary line", "[a]\r\n#k=1\r\n", "a", "#k", "1"},
      {"repeated key gives the last", "[a]\r\nx=1\r\nx=2", "a", "x", "2"},
      {"repeated section gives the last", "[A]\r\nx=1\r\n[A]\r\nx=2", "a", "x", "2"},
      {"repeated section without the key", "[A]\r\nx=1\r\n[A]\r\ny=2", "a", "x", "<default>"},
      {"value keeps later =", "[a]\r\na=b=c", "a", "a", "b=c"},
      {"blanks beside the second = stay", "[s]\r\n  a = b = c  ", "s", "a", "b = c"},
      {"line starting with = has empty key", "[a]\r\n=v", "a", "", "v"},
      {"empty value is not the default", "[a]\r\nk=", "a", "k", ""},
      {"missing section", "[a]\r\nk=1", "b", "k", "<default>"},
      {"NUL ends the text", std::string("[a]\r\nk=1\r\n\0j=2", 15), "a", "j", "<default>"},
      {"header with = is a section", "[a=b]\r\nk=1", "A=B", "k", "1"},
      {"blanks inside brackets trimmed", "[  a  ]\r\nk=1", "a", "k", "1"},
      {"empty section name", "[ ]\r\nk=1", "", "k", "1"},
      {"UTF-8 BOM loses the first section", "\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\nk=2", "a", "k", "<default>"},
      {"UTF-8 BOM keeps later sections", "\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\nk=2", "b", "k", "2"},
      {"case kept in values", "[a]\r\nk=MixedCase", "A", "K", "MixedCase"},
      {"GBK names fold only ASCII", "[\xCA\xFDx]\r\n\xB0\x61=1", "\xCA\xFDX", "\xB0\x61", "1"},
      {"GBK trail byte not folded", "[a]\r\n\xB0\x61=1", "a", "\xB0\x41", "<default>"},
  };
  // Each row parses into a fresh object, so no row's text can leak into another row's lookup.
  for (const auto& c : cases) {
    TBexoMemIni ini(c.text);
    // The fallback "<default>" differs from an empty string, so the row "k=" shows that a present
    // but empty value comes back as "" and not as the fallback.
    EXPECT_EQ(ini.GetValue(c.section, c.key, "<default>"), c.expected) << c.name;
  }
}

// Produced text is rebuilt from the parse: blanks around key and value are dropped, every line
// ends in CRLF, and every section is followed by one empty line.
TEST(MemIni, ProducedTextEndsLinesWithCrLfAndAnEmptyLinePerSection) {
  TBexoMemIni ini("[FILEINFO]\r\n  VERSION = 18.00  ");
  EXPECT_EQ(ini.GetIniText(), "[FILEINFO]\r\nVERSION=18.00\r\n\r\n");
  ini.SetValue("FILEINFO", "VERSION", "19.00");
  EXPECT_EQ(ini.GetIniText(), "[FILEINFO]\r\nVERSION=19.00\r\n\r\n");
  EXPECT_EQ(TBexoMemIni("").GetIniText(), "");
  // Lines before the first header and comment lines are not kept, so text without a header
  // produces the same empty string as empty input.
  EXPECT_EQ(TBexoMemIni("junk before\r\n; comment").GetIniText(), "");
}

// A line with no '=' inside a section stays in the section: ListKeys reports an empty key for it,
// ListSectionLines returns it as written, and GetValue never matches it by its text. "[open" has
// no closing bracket and is not taken for a header.
TEST(MemIni, LinesWithoutEqualsAreKeptButHaveNoKey) {
  TBexoMemIni ini("[a]\r\n[open\r\nplain\r\nk=1");
  TStrings keys;
  ini.ListKeys("a", keys);
  EXPECT_EQ(keys, (TStrings{"", "", "k"}));
  TStrings lines;
  // Asking with "A" still finds section "a", since section names match with letters folded.
  ini.ListSectionLines("A", lines);
  EXPECT_EQ(lines, (TStrings{"[open", "plain", "k=1"}));
  EXPECT_EQ(ini.GetValue("a", "plain", "d"), "d");
}

// With two sections named A, writes and removals act on the last one and, inside it, on the last
// line for key x. SetValue turns "x=3" into "X=9", keeping the caller's spelling of the key,
// RemoveKey then drops that line, and RemoveSection drops only the second [A].
TEST(MemIni, WritesAndRemovalsActOnTheLastRepeat) {
  TBexoMemIni ini("[A]\r\nx=1\r\n[A]\r\nx=2\r\nx=3");
  ini.SetValue("a", "X", "9");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n[A]\r\nx=2\r\nX=9\r\n\r\n");
  ini.RemoveKey("a", "x");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n[A]\r\nx=2\r\n\r\n");
  ini.RemoveSection("A");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n");
  // Removing a section or key that is not there throws nothing and changes nothing, so the first
  // [A] still answers x=1.
  ini.RemoveSection("missing");
  ini.RemoveKey("A", "missing");
  ini.RemoveKey("missing", "x");
  EXPECT_EQ(ini.GetValue("A", "x", ""), "1");
}

// A write to a missing section appends a new section after the existing ones, with key and value
// written out blanks included (" key = value ").
TEST(MemIni, WritingToAMissingSectionAppendsItUntrimmed) {
  TBexoMemIni ini("[a]\r\nk=1");
  ini.SetValue("new", " key ", " value ");
  EXPECT_EQ(ini.GetIniText(), "[a]\r\nk=1\r\n\r\n[new]\r\n key = value \r\n\r\n");
  TStrings sections;
  ini.ListSections(sections);
  EXPECT_EQ(sections, (TStrings{"a", "new"}));
}

// SetIniText throws away everything from the earlier parse, including the section SetValue added,
// and parsing "" leaves no sections at all.
TEST(MemIni, EachParseReplacesEverything) {
  TBexoMemIni ini("[a]\r\nk=1");
  ini.SetValue("b", "j", "2");
  ini.SetIniText("[c]\r\nm=3");
  TStrings sections;
  ini.ListSections(sections);
  EXPECT_EQ(sections, (TStrings{"c"}));
  ini.SetIniText("");
  ini.ListSections(sections);
  EXPECT_TRUE(sections.empty());
  // keys starts with an entry to show that ListKeys empties its output even when the section does
  // not exist.
  TStrings keys{"stale"};
  ini.ListKeys("c", keys);
  EXPECT_TRUE(keys.empty());
}

// ListSections returns each header as spelled, repeats included, and AddSection appends another
// "y" although one exists, which gives four.
TEST(MemIni, ListSectionsKeepsRepeatsInOrder) {
  TBexoMemIni ini("[x]\r\n[y]\r\n[X]");
  TStrings sections;
  ini.ListSections(sections);
  EXPECT_EQ(sections, (TStrings{"x", "y", "X"}));
  ini.AddSection("y");
  ini.ListSections(sections);
  EXPECT_EQ(sections.size(), 4u);
}

// Collects each line the cursor yields, in order, until Next returns false.
TStrings LinesOf(std::string_view text) {
  TStrings lines;
  TIniLines cursor(text);
  for (std::string_view line; cursor.Next(line);) lines.emplace_back(line);
  return lines;
}

// CRLF counts as one line end and a lone CR or LF as one each. A final line end adds no empty
// line, so "a\n\r\nb\r\r" yields a, an empty line, b and one more empty line. A NUL ends the text,
// and the length 9 keeps the NUL in the view so that "c\r\nd" after it is never read.
TEST(MemIni, SplittingRecognisesEveryLineEnd) {
  EXPECT_EQ(LinesOf("a\r\nb\rc\nd"), (TStrings{"a", "b", "c", "d"}));
  EXPECT_EQ(LinesOf("a\n\r\nb\r\r"), (TStrings{"a", "", "b", ""}));
  EXPECT_EQ(LinesOf(""), TStrings{});
  EXPECT_EQ(LinesOf("a\r\n"), TStrings{"a"});
  EXPECT_EQ(LinesOf(std::string_view("a\r\nb\0c\r\nd", 9)), (TStrings{"a", "b"}));
}

// What a profile from outside must not hold: text that the parse would
// lose, so that storing it back would lose it too.
TEST(MemIni, TellsWhetherTheParseLosesText) {
  // A case pairs a raw text with whether LosesText must report that parsing it drops content.
  struct Case {
    std::string what;
    std::string text;
    bool loses;
  };
  // Comments and blank lines ahead of the first header count as no loss. Any NUL does count, since
  // it ends the parse, and so does a key line or a byte-order mark ahead of the first header.
  const std::vector<Case> cases = {
      {"sections only", "[A]\r\nk=v\r\n\r\n[B]\r\nx=1\r\n", false},
      {"comments and blank lines before the first section", "; note\r\n\r\n  \r\n[A]\r\nk=v", false},
      {"empty", "", false},
      {"NUL inside", std::string("[A]\r\nk=v\0tail\r\n[B]\r\nx=1", 23), true},
      {"leading NUL", std::string("\0[A]\r\nk=v", 9), true},
      {"NUL at the end", std::string("[A]\r\nk=v\0", 9), true},
      {"a line before the first section", "k=0\r\n[A]\r\nj=1", true},
      {"a byte-order mark before the header", "\xEF\xBB\xBF[FILEINFO]\r\nVERSION=10.00\r\n", true},
  };
  // LosesText is called on the class, so it judges the raw text without building a parse.
  for (const Case& c : cases) {
    EXPECT_EQ(TBexoMemIni::LosesText(c.text), c.loses) << c.what;
  }
}

// A value set in a text by editing it keeps every other byte, and the
// edited text parses to exactly what SetValue makes of the parse; a value
// that a parse would not read back as written is not set.
TEST(MemIni, SettingAValueInATextKeepsEveryOtherByte) {
  // expected is the whole edited text, or nullopt when WithValue must refuse because a parse would
  // not read the value back as written.
  struct Case {
    std::string what;
    std::string text;
    std::string section, key, value;
    std::optional<std::string> expected;
  };
  // Lines the edit adds end in CRLF whatever the text uses. A text ending without a line end gets
  // one before the addition. A key added to an existing section goes right after its last key
  // line, ahead of the blank line and comment that follow, and a new section at the end gets a
  // trailing empty line.
  const std::vector<Case> cases = {
      {"the key's line replaced where it stands", "; c\r\n[S]\r\n  k = 1 \x1f\r\n; d\r\n", "s", "K", "2",
       "; c\r\n[S]\r\n  K=2 \x1f\r\n; d\r\n"},
      {"the last of two sections, the last of two lines", "[S]\nk=1\n[S]\nk=2\nk=3\n[T]\n", "S", "k", "4",
       "[S]\nk=1\n[S]\nk=2\nk=4\n[T]\n"},
      {"added after the section's last line", "[S]\r\na=1\r\n\r\n; c\r\n[T]\r\n", "S", "k", "v",
       "[S]\r\na=1\r\nk=v\r\n\r\n; c\r\n[T]\r\n"},
      {"added after a header of no lines, at the end without a line end", "[T]\n[ S ]", "S", "k", "v",
       "[T]\n[ S ]\r\nk=v\r\n"},
      {"a line of the key without \"=\" is not its line", "[S]\rk\r", "S", "k", "v", "[S]\rk\rk=v\r\n"},
      {"a section added at the end", "[T]\r\nx = 1", "S", "k", "v", "[T]\r\nx = 1\r\n[S]\r\nk=v\r\n\r\n"},
      {"a section added to an empty text", "", "S", "k", "v", "[S]\r\nk=v\r\n\r\n"},
      {"an empty value", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
      {"a value with blanks inside", "[S]\r\nk=1\r\n", "S", "k", "a b", "[S]\r\nk=a b\r\n"},
      {"a value with a blank at its end", "[S]\r\nk=1\r\n", "S", "k", "2 ", std::nullopt},
      {"a value after a blank", "[S]\r\nk=1\r\n", "S", "k", " 2", std::nullopt},
      {"a value with a line break", "[S]\r\nk=1\r\n", "S", "k", "2\r\n[T]", std::nullopt},
      {"a key holding \"=\"", "[S]\r\n", "S", "k=j", "2", std::nullopt},
      {"a key that makes a comment", "[S]\r\n", "S", ";k", "2", std::nullopt},
      {"a line that reads as a header", "[S]\r\n", "S", "[k", "2]", std::nullopt},
      {"a section name with a blank at its end", "", "S ", "k", "2", std::nullopt},
      {"a text holding a NUL", std::string("[S]\r\nk=1\0[S]\r\n", 14), "S", "k", "2", std::nullopt},
  };
  for (const Case& c : cases) {
    // Tags every failure in this iteration with the case's description.
    SCOPED_TRACE(c.what);
    const std::optional<std::string> edited = TBexoMemIni::WithValue(c.text, c.section, c.key, c.value);
    EXPECT_EQ(edited, c.expected);
    // A refused edit leaves no text to compare.
    if (!edited) continue;
    // The edited text and the original text with SetValue applied to its parse must produce the
    // same text, so editing the bytes and editing the parse agree.
    TBexoMemIni expected(c.text);
    expected.SetValue(c.section, c.key, c.value);
    EXPECT_EQ(TBexoMemIni(*edited).GetIniText(), expected.GetIniText());
  }
}

}  // namespace
}  // namespace projectdb
