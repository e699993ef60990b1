#include "match/wildcard_match.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ascii_text.h"

namespace datamend {
namespace {

// How the matcher reads a mask. A match starts at the mask's first element
// and the name's first character; a star tries the rest of the mask at each
// following position of the name where the rest could begin. Every such
// attempt starts afresh at a (mask position, name position) pair, and its
// answer depends on that pair alone, so a match is decided by filling in
// the answers of all pairs, name positions from the last to the first:
// time mask length times name length, where trying every way from the
// start would take time exponential in the number of stars.
//
// One piece of state crosses attempts: the set of a star written "*<set>",
// which restricts the characters the star's run may take. It is one value
// for the whole match, emptied at the start of every attempt, so after a
// star has made one attempt its run takes any character (masks have always
// behaved this way and rely on it). The answer of a pair therefore carries,
// besides its result code, the set the attempt leaves behind.

constexpr int kByteValues = 256;

struct CharSet {
  std::bitset<kByteValues> members;
  bool inverted = false;

  bool empty() const { return members.none(); }
  bool takes(unsigned char c) const { return members.test(c) != inverted; }
};

unsigned char at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Reads the set of the "*<" at p; `end` becomes the position just after
// its ">" (the end of the mask when there is none, in which case the set is
// left empty).
CharSet parseStarSet(std::string_view m, size_t p, size_t& end) {
  CharSet set;
  p += 2;
  end = p;
  if (p >= m.size()) return set;
  if (m[p] == '^' || m[p] == '!') {
    set.inverted = true;
    ++p;
  }
  while (true) {
    if (p >= m.size()) {
      end = p;
      return CharSet{};
    }
    if (m[p] == '>') {
      end = p + 1;
      return set;
    }
    if (p + 1 < m.size() && m[p + 1] == '-') {
      if (p + 2 < m.size()) {
        for (unsigned c = at(m, p); c <= at(m, p + 2); ++c) set.members.set(c);
      }
      p += 2;
    } else {
      set.members.set(at(m, p));
    }
    ++p;
  }
}

// A "<set>" at m[p] against the character c; p ends after the ">". 0 when
// the set takes c.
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

// The star set an answer leaves: none, the set read at a star (by its
// index), or, for a step that touches no star, whatever stood before it.
constexpr int32_t kNoSet = -1;
constexpr int32_t kSetBefore = -2;

struct Outcome {
  int code = 0;  // a MatchResult; 0 while the attempt goes on
  int32_t set = kSetBefore;
};

// The answer of the step that continues with `rest` after a step that left
// `set` as the star set.
Outcome after(Outcome rest, int32_t set) {
  if (rest.set == kSetBefore) rest.set = set;
  return rest;
}

class Matcher {
 public:
  Matcher(std::string_view mask, std::string_view name);
  int Result();

 private:
  // A star of the mask, as the attempt standing on it reads it.
  struct Star {
    bool withSet = false;
    int32_t set = kNoSet;  // index into sets_; kNoSet for a plain star or an empty set
    // Where the star's own attempts start: the star itself, or just after
    // its set.
    size_t from = 0;
    size_t scanner = 0;  // index into scanners_
  };
  // The attempts a star makes, grouped by where they look: after the run
  // of stars and "?" that follows the star, at mask position `row`, with
  // the star set `set` in force until the first attempt. The answers are
  // kept for the last `depth` name positions: a star followed by k "?"
  // looks k positions further on.
  struct Scanner {
    size_t row;
    int32_t set;
    size_t depth = 1;
    std::vector<Outcome> answers;
  };

  // One step of an attempt at (p, t): its answer, or where it goes on.
  struct Move {
    bool ends;
    Outcome outcome;  // when it ends
    size_t next;      // else: the mask position at name position t + 1
    int32_t set;      // the star set it leaves to what follows
  };

  bool isStar(size_t p) const { return m_[p] == '*'; }
  bool calls(size_t row, size_t t) const { return row < m_.size() && (m_[row] == n_[t] || m_[row] == '<'); }
  // The first position from t on whose character the set refuses (n when
  // none), as of the column being filled.
  size_t firstRefusal(int32_t set, size_t t) const {
    return sets_[static_cast<size_t>(set)].takes(at(n_, t)) ? refusedFrom_[static_cast<size_t>(set)] : t;
  }

  Move step(size_t p, size_t t) const;
  Outcome starAttempts(const Star& star, size_t t) const;
  Outcome attemptAt(size_t row, size_t t) const;
  Outcome scan(const Scanner& s, size_t t) const;
  void fillColumn(size_t t);
  size_t scannerFor(size_t row, int32_t set, size_t depth);

  std::string m_;
  std::string n_;
  std::vector<CharSet> sets_;
  // By mask position; only the entries of stars are used.
  std::vector<Star> stars_;
  bool anyStar_ = false;
  std::vector<Scanner> scanners_;
  std::vector<std::vector<size_t>> scannersAtRow_;
  // For each mask position s: the end of the run of stars and "?" that
  // begins there, and the number of "?" in it.
  std::vector<size_t> runEnd_;
  std::vector<size_t> runQuestionMarks_;
  // Answers of every mask position at the column being filled and at the
  // one after it.
  std::vector<Outcome> column_;
  std::vector<Outcome> nextColumn_;
  // For rows that attempts start at: the nearest name position, from the
  // column on, where an attempt is made, and its answer.
  std::vector<size_t> nextAttempt_;
  std::vector<Outcome> nextAttemptAnswer_;
  // For each set: the nearest name position after the column whose
  // character it refuses.
  std::vector<size_t> refusedFrom_;
};

Matcher::Matcher(std::string_view mask, std::string_view name)
    : m_(LowerAscii(mask)),
      n_(LowerAscii(name)),
      stars_(m_.size()),
      scannersAtRow_(m_.size() + 1),
      runEnd_(m_.size() + 1),
      runQuestionMarks_(m_.size() + 1),
      column_(m_.size() + 1),
      nextColumn_(m_.size() + 1) {
  const size_t m = m_.size();
  runEnd_[m] = m;
  for (size_t s = m; s-- > 0;) {
    const bool inRun = m_[s] == '*' || m_[s] == '?';
    runEnd_[s] = inRun ? runEnd_[s + 1] : s;
    runQuestionMarks_[s] = inRun ? runQuestionMarks_[s + 1] + (m_[s] == '?' ? 1 : 0) : 0;
  }
  for (size_t p = 0; p < m; ++p) {
    if (!isStar(p)) continue;
    anyStar_ = true;
    Star& star = stars_[p];
    star.from = p;
    if (p + 1 < m && m_[p + 1] == '<') {
      star.withSet = true;
      CharSet set = parseStarSet(m_, p, star.from);
      if (set.empty()) continue;  // refuses at once: no attempts
      star.set = static_cast<int32_t>(sets_.size());
      sets_.push_back(set);
    }
    star.scanner = scannerFor(runEnd_[star.from], star.set, runQuestionMarks_[star.from] + 1);
  }
  nextAttempt_.assign(m + 1, n_.size());
  nextAttemptAnswer_.assign(m + 1, Outcome{});
  refusedFrom_.assign(sets_.size(), n_.size());
}

size_t Matcher::scannerFor(size_t row, int32_t set, size_t depth) {
  for (size_t i : scannersAtRow_[row]) {
    if (scanners_[i].set == set) {
      scanners_[i].depth = std::max(scanners_[i].depth, depth);
      return i;
    }
  }
  scanners_.push_back(Scanner{row, set, depth, {}});
  scannersAtRow_[row].push_back(scanners_.size() - 1);
  return scanners_.size() - 1;
}

Matcher::Move Matcher::step(size_t p, size_t t) const {
  if (p >= m_.size()) return {true, {t < n_.size() ? kMatchEndOfMask : kMatchValid, kSetBefore}, 0, 0};
  if (t >= n_.size()) {
    const bool lastStar = isStar(p) && p + 1 == m_.size();
    return {true, {lastStar ? kMatchValid : kMatchAbort, kSetBefore}, 0, 0};
  }
  if (isStar(p)) {
    const Star& star = stars_[p];
    if (star.withSet && star.set == kNoSet) return {true, {kMatchAbort, kNoSet}, 0, 0};
    const Outcome o = starAttempts(star, t);
    // No attempt was made: the star took this one character, and the mask
    // goes on one position past where its attempts started.
    if (o.code == 0) return {false, {}, star.from + 1, star.set};
    return {true, o, 0, 0};
  }
  if (m_[p] == '<') {
    size_t next = p;
    const int code = matchCharSet(m_, next, at(n_, t));
    if (code != 0) return {true, {code, kSetBefore}, 0, 0};
    return {false, {}, next, kSetBefore};
  }
  if (m_[p] != '?' && m_[p] != n_[t]) return {true, {kMatchLiteralDiffers, kSetBefore}, 0, 0};
  return {false, {}, p + 1, kSetBefore};
}

// The attempts of a star at name position t: past its run of stars and "?"
// (each "?" takes a character), the rest of the mask is tried at every
// position whose character could begin it, until one attempt matches. The
// star's set, while it holds one, must take each character the run passes.
Outcome Matcher::starAttempts(const Star& star, size_t t) const {
  const size_t k = runQuestionMarks_[star.from];
  if (t + k >= n_.size()) return {kMatchAbort, star.set};
  const size_t row = runEnd_[star.from];
  if (star.from < m_.size() && row == m_.size()) return {kMatchValid, star.set};
  const Scanner& s = scanners_[star.scanner];
  return s.answers[(t + k) % s.depth];
}

// The run goes on from t with no attempt made yet: up to the next position
// where one is made, the set in force must take every character.
Outcome Matcher::scan(const Scanner& s, size_t t) const {
  const size_t attempt = nextAttempt_[s.row];
  if (s.set != kNoSet && firstRefusal(s.set, t) < attempt) return {kMatchAbort, s.set};
  if (attempt < n_.size()) return nextAttemptAnswer_[s.row];
  // The name ran out without an attempt: at the mask's end that is a match,
  // anywhere else the star gives up its character and the mask goes on.
  return {s.row == m_.size() ? kMatchValid : 0, s.set};
}

// An attempt at (row, t) and, when it fails, the run going on behind it:
// the set the attempt left must take t's character and the ones up to the
// next attempt. The run ends with the last attempt's code.
Outcome Matcher::attemptAt(size_t row, size_t t) const {
  const Outcome o = after(column_[row], kNoSet);  // every attempt starts with no set
  if (o.code == kMatchValid) return o;
  if (o.set != kNoSet && !sets_[static_cast<size_t>(o.set)].takes(at(n_, t))) return {kMatchAbort, o.set};
  if (t + 1 >= n_.size()) return o;
  const size_t attempt = nextAttempt_[row];  // still as of t + 1
  if (o.set != kNoSet && refusedFrom_[static_cast<size_t>(o.set)] < attempt) return {kMatchAbort, o.set};
  return attempt < n_.size() ? nextAttemptAnswer_[row] : o;
}

void Matcher::fillColumn(size_t t) {
  for (size_t p = m_.size() + 1; p-- > 0;) {
    const Move move = step(p, t);
    column_[p] = move.ends ? move.outcome : after(nextColumn_[move.next], move.set);
    if (scannersAtRow_[p].empty()) continue;
    if (calls(p, t)) {
      nextAttemptAnswer_[p] = attemptAt(p, t);
      nextAttempt_[p] = t;
    }
    for (size_t i : scannersAtRow_[p]) {
      Scanner& s = scanners_[i];
      s.answers[t % s.depth] = scan(s, t);
    }
  }
  for (size_t i = 0; i < sets_.size(); ++i) {
    if (!sets_[i].takes(at(n_, t))) refusedFrom_[i] = t;
  }
  std::swap(column_, nextColumn_);
}

int Matcher::Result() {
  if (m_ == "*") return kMatchValid;
  // Without a star an attempt never branches: it is followed step by step.
  if (!anyStar_) {
    size_t p = 0;
    for (size_t t = 0;; ++t) {
      const Move move = step(p, t);
      if (move.ends) return move.outcome.code;
      p = move.next;
    }
  }
  for (Scanner& s : scanners_) s.answers.assign(s.depth, Outcome{});
  const size_t n = n_.size();
  for (size_t p = 0; p <= m_.size(); ++p) nextColumn_[p] = step(p, n).outcome;
  for (size_t t = n; t-- > 0;) fillColumn(t);
  return nextColumn_[0].code;
}

}  // namespace

int MatchPattern(std::string_view mask, std::string_view name) {
  return Matcher(mask, name).Result();
}

bool IsMatch(std::string_view mask, std::string_view name) {
  return MatchPattern(mask, name) == kMatchValid;
}

}  // namespace datamend
