// The in-memory INI text: parsing, lookups that ignore case and find the
// last repeat, writes, removals and the produced text.
#include "ini/mem_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace projectdb {
namespace {

struct ReadCase {
  std::string name;
  std::string text;
  std::string section;
  std::string key;
  std::string expected;  // "<default>" when the default comes back
};

TEST(MemIni, ParsedTextAnswersLookups) {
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
  for (const auto& c : cases) {
    TBexoMemIni ini(c.text);
    EXPECT_EQ(ini.GetValue(c.section, c.key, "<default>"), c.expected) << c.name;
  }
}

TEST(MemIni, ProducedTextEndsLinesWithCrLfAndAnEmptyLinePerSection) {
  TBexoMemIni ini("[FILEINFO]\r\n  VERSION = 18.00  ");
  EXPECT_EQ(ini.GetIniText(), "[FILEINFO]\r\nVERSION=18.00\r\n\r\n");
  ini.SetValue("FILEINFO", "VERSION", "19.00");
  EXPECT_EQ(ini.GetIniText(), "[FILEINFO]\r\nVERSION=19.00\r\n\r\n");
  EXPECT_EQ(TBexoMemIni("").GetIniText(), "");
  EXPECT_EQ(TBexoMemIni("junk before\r\n; comment").GetIniText(), "");
}

TEST(MemIni, LinesWithoutEqualsAreKeptButHaveNoKey) {
  TBexoMemIni ini("[a]\r\n[open\r\nplain\r\nk=1");
  TStrings keys;
  ini.ListKeys("a", keys);
  EXPECT_EQ(keys, (TStrings{"", "", "k"}));
  TStrings lines;
  ini.ListSectionLines("A", lines);
  EXPECT_EQ(lines, (TStrings{"[open", "plain", "k=1"}));
  EXPECT_EQ(ini.GetValue("a", "plain", "d"), "d");
}

TEST(MemIni, WritesAndRemovalsActOnTheLastRepeat) {
  TBexoMemIni ini("[A]\r\nx=1\r\n[A]\r\nx=2\r\nx=3");
  ini.SetValue("a", "X", "9");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n[A]\r\nx=2\r\nX=9\r\n\r\n");
  ini.RemoveKey("a", "x");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n[A]\r\nx=2\r\n\r\n");
  ini.RemoveSection("A");
  EXPECT_EQ(ini.GetIniText(), "[A]\r\nx=1\r\n\r\n");
  ini.RemoveSection("missing");
  ini.RemoveKey("A", "missing");
  ini.RemoveKey("missing", "x");
  EXPECT_EQ(ini.GetValue("A", "x", ""), "1");
}

TEST(MemIni, WritingToAMissingSectionAppendsItUntrimmed) {
  TBexoMemIni ini("[a]\r\nk=1");
  ini.SetValue("new", " key ", " value ");
  EXPECT_EQ(ini.GetIniText(), "[a]\r\nk=1\r\n\r\n[new]\r\n key = value \r\n\r\n");
  TStrings sections;
  ini.ListSections(sections);
  EXPECT_EQ(sections, (TStrings{"a", "new"}));
}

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
  TStrings keys{"stale"};
  ini.ListKeys("c", keys);
  EXPECT_TRUE(keys.empty());
}

TEST(MemIni, ListSectionsKeepsRepeatsInOrder) {
  TBexoMemIni ini("[x]\r\n[y]\r\n[X]");
  TStrings sections;
  ini.ListSections(sections);
  EXPECT_EQ(sections, (TStrings{"x", "y", "X"}));
  ini.AddSection("y");
  ini.ListSections(sections);
  EXPECT_EQ(sections.size(), 4u);
}

TStrings LinesOf(std::string_view text) {
  TStrings lines;
  TIniLines cursor(text);
  for (std::string_view line; cursor.Next(line);) lines.emplace_back(line);
  return lines;
}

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
  struct Case {
    std::string what;
    std::string text;
    bool loses;
  };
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
  for (const Case& c : cases) {
    EXPECT_EQ(TBexoMemIni::LosesText(c.text), c.loses) << c.what;
  }
}

}  // namespace
}  // namespace projectdb
