#include "match/wildcard_match.h"

#include <bitset>
#include <string>

#include "support/ascii_text.h"

namespace datamend {
namespace {

constexpr int kByteValues = 256;

// The set that restricts a star's run. One value serves a whole match: each
// nested attempt empties it, so after the first attempt the star takes any
// character (the matcher has always behaved this way and masks rely on it).
struct StarSet {
  std::bitset<kByteValues> members;
  bool inverted = false;

  void clear() {
    members.reset();
    inverted = false;
  }
  bool empty() const { return members.none(); }
  bool takes(unsigned char c) const { return members.test(c) != inverted; }
};

unsigned char at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

int matchPattern(StarSet& star, std::string_view m, std::string_view n);

// Reads the set after "*<" into the star set; p stands on the "*" and ends
// just after the closing ">" (or at the end of the mask when there is none,
// in which case the set is left empty).
void parseCharSet(StarSet& star, std::string_view m, size_t& p) {
  star.clear();
  p += 2;
  if (p >= m.size()) return;
  if (m[p] == '^' || m[p] == '!') {
    star.inverted = true;
    ++p;
  }
  while (true) {
    if (p >= m.size()) {
      star.clear();
      return;
    }
    if (m[p] == '>') {
      ++p;
      return;
    }
    if (p + 1 < m.size() && m[p + 1] == '-') {
      if (p + 2 < m.size()) {
        for (unsigned c = at(m, p); c <= at(m, p + 2); ++c) star.members.set(c);
      }
      p += 2;
    } else {
      star.members.set(at(m, p));
    }
    ++p;
  }
}

// m starts at a star (or just after a star's set); n is the rest of the name.
// 0 means that no position of the name was tried.
int matchAfterStar(StarSet& star, std::string_view m, std::string_view n) {
  size_t p = 0;
  size_t t = 0;
  int r = 0;
  if (!m.empty()) {
    while (t < n.size() && p < m.size() && (m[p] == '*' || m[p] == '?')) {
      if (m[p] == '?') ++t;
      ++p;
    }
  }
  if (t >= n.size()) return kMatchAbort;
  if (!m.empty() && p >= m.size()) return kMatchValid;
  while (true) {
    if (!m.empty() && (m[p] == n[t] || m[p] == '<')) {
      m = m.substr(p);
      n = n.substr(t);
      p = 0;
      t = 0;
      r = matchPattern(star, m, n);
    }
    if (t >= n.size()) return kMatchAbort;
    if (r != kMatchValid && !star.empty() && !star.takes(at(n, t))) return kMatchAbort;
    ++t;
    if (r == kMatchValid || t >= n.size()) break;
  }
  if (p >= m.size() && t >= n.size()) r = kMatchValid;
  return r;
}

// A "<set>" at m[p] against the character n[t]; p ends after the ">".
int matchCharSet(std::string_view m, size_t& p, unsigned char c) {
  ++p;
  if (p >= m.size()) return kMatchBadPattern;
  const bool inverted = m[p] == '!' || m[p] == '^';
  if (inverted) {
    ++p;
    if (p >= m.size()) return kMatchBadPattern;
  }
  if (m[p] == '>') return kMatchBadPattern;
  bool matched = false;
  while (!matched && m[p] != '>') {
    const size_t first = p;
    size_t last = first;
    ++p;
    if (p >= m.size()) return kMatchBadPattern;
    if (m[p] == '-') {
      ++p;
      last = p;
      if (p >= m.size() || m[p] == '>') return kMatchBadPattern;
      ++p;
    }
    if (p >= m.size()) return kMatchBadPattern;
    matched = at(m, first) <= c && c <= at(m, last);
  }
  if (matched == inverted) return kMatchRangeRefused;
  if (matched) {
    while (p < m.size() && m[p] != '>') ++p;
    if (p >= m.size()) return kMatchBadPattern;
  }
  ++p;
  return 0;
}

int matchPattern(StarSet& star, std::string_view m, std::string_view n) {
  if (m == "*") return kMatchValid;
  star.clear();
  size_t p = 0;
  size_t t = 0;
  int r = 0;
  while (r == 0 && p < m.size()) {
    if (t >= n.size()) {
      r = (m[p] == '*' && p + 1 == m.size()) ? kMatchValid : kMatchAbort;
      break;
    }
    if (m[p] == '*') {
      if (p + 1 < m.size() && m[p + 1] == '<') {
        parseCharSet(star, m, p);
        if (star.empty()) {
          r = kMatchAbort;
          break;
        }
      } else {
        star.clear();
      }
      r = matchAfterStar(star, m.substr(p < m.size() ? p : m.size()), n.substr(t));
      ++p;
      ++t;
    } else if (m[p] == '<') {
      r = matchCharSet(m, p, at(n, t));
      ++t;
    } else {
      if (m[p] != '?' && m[p] != n[t]) r = kMatchLiteralDiffers;
      ++p;
      ++t;
    }
  }
  if (r == 0) r = t < n.size() ? kMatchEndOfMask : kMatchValid;
  return r;
}

}  // namespace

int MatchPattern(std::string_view mask, std::string_view name) {
  StarSet star;
  const std::string m = LowerAscii(mask);
  const std::string n = LowerAscii(name);
  return matchPattern(star, m, n);
}

bool IsMatch(std::string_view mask, std::string_view name) {
  return MatchPattern(mask, name) == kMatchValid;
}

}  // namespace datamend
