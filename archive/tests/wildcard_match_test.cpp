#include "match/wildcard_match.h"

#include <gtest/gtest.h>

#include <string>

namespace datamend {
namespace {

struct MatchCase {
  std::string mask;
  std::string name;
  int expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "'" << c.mask << "' / '" << c.name << "'";
}

class MatchPatternTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTable, GivesTheResultCodeOfTheTable) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchPattern(c.mask, c.name), c.expected) << "mask '" << c.mask << "' name '" << c.name << "'";
  EXPECT_EQ(IsMatch(c.mask, c.name), c.expected == kMatchValid);
}

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, MatchPatternTable,
    ::testing::Values(
        MatchCase{"*", "", 1}, MatchCase{"**", "", 3}, MatchCase{"abc*", "abc", 1},
        MatchCase{"abc**", "abc", 3}, MatchCase{"abc?", "abc", 3}, MatchCase{"abc", "abcd", 2},
        MatchCase{"abcd", "abc", 3}, MatchCase{"a?c", "ABC", 1}, MatchCase{"*.ini", "profile.ini", 1},
        MatchCase{"*?", "a", 3}, MatchCase{"*?", "ab", 1}, MatchCase{"a<bc>d", "acd", 1},
        MatchCase{"a<!bc>d", "acd", 4}, MatchCase{"a<b-d>e", "ace", 1}, MatchCase{"a<d-b>e", "ace", 4},
        MatchCase{"a<>", "ab", 6}, MatchCase{"a<bc", "ab", 6}, MatchCase{"a<b-", "ab", 6},
        MatchCase{"*<0-9>", "123", 1}, MatchCase{"*<0-9>x", "12x", 1}, MatchCase{"*<0-9>x", "1ax", 3},
        MatchCase{"*<>", "ab", 3}, MatchCase{"abd", "abc", 5},
        // Beyond the table: the other malformed sets and the inverted forms.
        MatchCase{"a<", "ab", 6}, MatchCase{"a<!", "ab", 6}, MatchCase{"a<^bc>d", "aed", 1},
        MatchCase{"a<^bc>d", "abd", 4}, MatchCase{"*<!0-9>", "abc", 1}, MatchCase{"*<!0-9>", "a1c", 3},
        MatchCase{"*<0-9", "12", 3}, MatchCase{"a-<a-c>", "a-b", 1}, MatchCase{"<-a>", "-", 1},
        MatchCase{"data\\*.dat", "data\\mst_fbfx4.dat", 1}, MatchCase{"data\\*.dat", "other\\x.dat", 5},
        MatchCase{"*a", "aba", 1}, MatchCase{"*.*", "noext", 5}, MatchCase{"?", "", 3}, MatchCase{"", "", 1},
        MatchCase{"", "a", 2}));

TEST(WildcardMatch, FoldsOnlyAsciiLettersSoHighBytesMustMatchExactly) {
  EXPECT_TRUE(IsMatch("PROFILE.INI", "profile.ini"));
  EXPECT_TRUE(IsMatch("\xC4\xFA*", "\xC4\xFA\xBA\xC3.dat"));
  // 0xC4 and 0xE4 differ by the bit ASCII case folding flips: no match.
  EXPECT_EQ(MatchPattern("\xC4", "\xE4"), kMatchLiteralDiffers);
  EXPECT_EQ(MatchPattern("<\x80-\xFF>", "\x90"), kMatchValid);
}

TEST(WildcardMatch, StarSetStopsCheckingOnceANestedAttemptHasEmptiedIt) {
  // The first x starts a failed nested attempt, which empties the star set;
  // the 2 and the a are then taken freely.
  EXPECT_EQ(MatchPattern("*<0-9>x", "1x2ax"), kMatchValid);
  EXPECT_EQ(MatchPattern("*<0-9>x", "1ax"), kMatchAbort);
}

TEST(WildcardMatch, StarSetDoesNotLeakFromOneMatchIntoTheNext) {
  EXPECT_EQ(MatchPattern("*<0-9>x", "1ax"), kMatchAbort);
  EXPECT_EQ(MatchPattern("*x", "1ax"), kMatchValid);
}

}  // namespace
}  // namespace datamend
