// Conversions between GBK and the Unicode forms, and GBK-aware case folding.
#include "common/gbk_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace projectdb {
namespace {

TEST(GbkText, ConvertsBothWays) {
  struct Case {
    std::string gbk;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xCA\xFD\xBE\xDD", "\xE6\x95\xB0\xE6\x8D\xAE"},      // 数据
      {"a\xB9\xA4\xB3\xCCz", "a\xE5\xB7\xA5\xE7\xA8\x8Bz"},  // a工程z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  }
}

TEST(GbkText, UnconvertibleInputBecomesOneQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z"), "a?z");  // an emoji has no GBK form
  EXPECT_EQ(Utf8ToGbk("a\xFFz"), "a?z");              // not UTF-8 at all
  EXPECT_EQ(GbkToUtf8("a\xFFz"), "a?z");              // not a GBK lead byte
  EXPECT_EQ(GbkToUtf8("a\xCA"), "a?");                // lead byte cut off at the end
  const uint8_t loneSurrogate[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(Utf16LeToGbk(loneSurrogate), "?A");
}

TEST(GbkText, ExactConversionRefusesWhatItWouldHaveToReplace) {
  EXPECT_EQ(GbkToUtf8Exact("/home/u/p.JGCX"), "/home/u/p.JGCX");
  EXPECT_EQ(GbkToUtf8Exact("\xB9\xA4\xB3\xCC/\xCA\xFD.JGCX"), "\xE5\xB7\xA5\xE7\xA8\x8B/\xE6\x95\xB0.JGCX");
  EXPECT_EQ(GbkToUtf8Exact("\x80"), "\xE2\x82\xAC");  // the euro sign of the code page
  for (const char* refused : {"a\xFFz", "a\xCA", "\xA2\xE3", "\x81\x30"}) {
    EXPECT_EQ(GbkToUtf8Exact(refused), std::nullopt) << refused;
  }
}

TEST(GbkText, UpperCaseLeavesDoubleByteCharactersAlone) {
  // The trail byte of 0xB0 0x61 looks like "a" and must stay.
  EXPECT_EQ(GbkUpperCase("fileinfo\xB0\x61x"), "FILEINFO\xB0\x61X");
}

TEST(GbkText, PrefixNeverSplitsADoubleByteCharacter) {
  const std::string text = "ab\xCA\xFD\xBE\xDD";
  EXPECT_EQ(GbkPrefixLength(text, 3), 2u);
  EXPECT_EQ(GbkPrefixLength(text, 4), 4u);
  EXPECT_EQ(GbkPrefixLength(text, 10), text.size());
}

}  // namespace
}  // namespace projectdb
