#include "match/wildcard_match.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cctype>
#include <string>
#include <string_view>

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

// count stars, each followed by `between`, then `tail`.
std::string ManyStars(int count, const std::string& between, const std::string& tail) {
  std::string mask;
  for (int i = 0; i < count; ++i) mask += "*" + between;
  return mask + tail;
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
        MatchCase{"", "a", 2},
        // Many stars before a character the name lacks: trying every way
        // would take time exponential in the number of stars.
        MatchCase{ManyStars(100, "a", "c"), std::string(200, 'a'), 3},
        MatchCase{ManyStars(100, "a", ""), std::string(200, 'a'), 1},
        MatchCase{ManyStars(60, "<a-b>", "?c"), std::string(300, 'b'), 3},
        MatchCase{ManyStars(100, "<a-z>x?", "q"), std::string(6000, 'x'), 3}));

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

// The matcher as it was first written: every way a star can take its run is
// tried one after another, with the one star set of the whole match. Its
// answers are the ones masks rely on; it takes exponential time, so it is
// only asked about short masks.
class ReferenceMatcher {
 public:
  int Match(std::string_view mask, std::string_view name) {
    std::string m(mask);
    std::string n(name);
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return pattern(m, n);
  }

 private:
  static unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
  bool takes(unsigned char c) const { return members_.test(c) != inverted_; }
  void clear() {
    members_.reset();
    inverted_ = false;
  }

  void parseSet(std::string_view m, size_t& p) {
    clear();
    p += 2;
    if (p >= m.size()) return;
    if (m[p] == '^' || m[p] == '!') {
      inverted_ = true;
      ++p;
    }
    for (;; ++p) {
      if (p >= m.size()) return clear();
      if (m[p] == '>') {
        ++p;
        return;
      }
      if (p + 1 < m.size() && m[p + 1] == '-') {
        if (p + 2 < m.size()) {
          for (unsigned c = at(m, p); c <= at(m, p + 2); ++c) members_.set(c);
        }
        p += 2;
      } else {
        members_.set(at(m, p));
      }
    }
  }

  int afterStar(std::string_view m, std::string_view n) {
    size_t p = 0;
    size_t t = 0;
    int r = 0;
    while (!m.empty() && t < n.size() && p < m.size() && (m[p] == '*' || m[p] == '?')) {
      if (m[p] == '?') ++t;
      ++p;
    }
    if (t >= n.size()) return 3;
    if (!m.empty() && p >= m.size()) return 1;
    for (;;) {
      if (!m.empty() && (m[p] == n[t] || m[p] == '<')) {
        m = m.substr(p);
        n = n.substr(t);
        p = t = 0;
        r = pattern(m, n);
      }
      if (r != 1 && members_.any() && !takes(at(n, t))) return 3;
      ++t;
      if (r == 1 || t >= n.size()) break;
    }
    return p >= m.size() && t >= n.size() ? 1 : r;
  }

  static int charSet(std::string_view m, size_t& p, unsigned char c) {
    if (++p >= m.size()) return 6;
    const bool inverted = m[p] == '!' || m[p] == '^';
    if (inverted && ++p >= m.size()) return 6;
    if (m[p] == '>') return 6;
    bool matched = false;
    while (!matched && m[p] != '>') {
      const size_t first = p;
      size_t last = first;
      if (++p >= m.size()) return 6;
      if (m[p] == '-') {
        last = ++p;
        if (p >= m.size() || m[p] == '>') return 6;
        ++p;
      }
      if (p >= m.size()) return 6;
      matched = at(m, first) <= c && c <= at(m, last);
    }
    if (matched == inverted) return 4;
    while (matched && p < m.size() && m[p] != '>') ++p;
    if (p >= m.size()) return 6;
    ++p;
    return 0;
  }

  int pattern(std::string_view m, std::string_view n) {
    if (m == "*") return 1;
    clear();
    size_t p = 0;
    size_t t = 0;
    int r = 0;
    while (r == 0 && p < m.size()) {
      if (t >= n.size()) return m[p] == '*' && p + 1 == m.size() ? 1 : 3;
      if (m[p] == '*') {
        if (p + 1 < m.size() && m[p + 1] == '<') {
          parseSet(m, p);
          if (members_.none()) return 3;
        } else {
          clear();
        }
        r = afterStar(m.substr(std::min(p, m.size())), n.substr(t));
        ++p;
        ++t;
      } else if (m[p] == '<') {
        r = charSet(m, p, at(n, t));
        ++t;
      } else {
        if (m[p] != '?' && m[p] != n[t]) r = 5;
        ++p;
        ++t;
      }
    }
    return r != 0 ? r : (t < n.size() ? 2 : 1);
  }

  std::bitset<256> members_;
  bool inverted_ = false;
};

TEST(WildcardMatch, GivesTheAnswersOfTryingEveryWayOnShortMasks) {
  // Masks of stars, sets (also with stars and unclosed) and letters against
  // names of the same letters: every interplay of runs, attempts and the
  // shared star set shows up within these lengths.
  const std::string maskBytes = "ab*?<>!-^";
  const std::string nameBytes = "abc-*";
  uint32_t x = 12345;
  auto next = [&](uint32_t bound) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % bound;
  };
  for (int i = 0; i < 300000; ++i) {
    std::string mask(next(11), ' ');
    for (char& c : mask) c = maskBytes[next(static_cast<uint32_t>(maskBytes.size()))];
    std::string name(next(9), ' ');
    for (char& c : name) c = nameBytes[next(static_cast<uint32_t>(nameBytes.size()))];
    ReferenceMatcher reference;
    ASSERT_EQ(MatchPattern(mask, name), reference.Match(mask, name))
        << "mask '" << mask << "' name '" << name << "'";
  }
}

}  // namespace
}  // namespace datamend
