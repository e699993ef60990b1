// String matching of the compressor: the sliding window, hash chains of
// 3-byte strings, and the greedy and lazy parsing loops.
#include <algorithm>
#include <array>
#include <cstring>

#include "codec/deflater.h"

namespace datamend::codec {

namespace {

constexpr unsigned kWindowHalf = 32768;
constexpr unsigned kWindowMask = kWindowHalf - 1;
constexpr unsigned kHashMask = 0x7FFF;  // 15 hash bits
constexpr unsigned kHashShift = 5;      // three bytes fill the 15 bits
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDistance = kWindowHalf - kMinLookahead;  // 32506
// A 3-byte match this far back costs more than its three literals.
constexpr unsigned kTooFar = 4096;
// The window slides once the position reaches the upper half's far end.
constexpr unsigned kSlideAt = kWindowHalf + kMaxDistance;
// 65535 stands for the end of input, like 0.
constexpr unsigned kInputEndMarker = 0xFFFF;

struct LevelConfig {
  uint16_t goodLength;
  uint16_t maxLazy;
  uint16_t niceLength;
  uint16_t maxChain;
};

constexpr std::array<LevelConfig, 10> kLevels = {{
    {0, 0, 0, 0},
    {4, 4, 8, 4},
    {4, 5, 16, 8},
    {4, 6, 32, 32},
    {4, 4, 16, 16},
    {8, 16, 32, 32},
    {8, 16, 128, 128},
    {8, 32, 128, 256},
    {32, 128, 258, 1024},
    {32, 258, 258, 4096},
}};
constexpr int kLastFastLevel = 3;
constexpr uint16_t kFastLevelFlag = kFlagBit2;  // levels 1 and 2
constexpr uint16_t kMaxLevelFlag = kFlagBit1;   // levels 8 and 9

}  // namespace

// Binds the shared work buffers and the entry, clamps the level to 1..9, and sets up the three
// tree descriptors. It then has the static tables built, passing any failed check texts to
// TraceMessage, and clears the bit output. Last it runs the fast loop for levels up to 3 and the
// lazy loop above that. The return value is the entry's compressed byte count, taken from the
// final FlushBlock.
uint32_t Deflater::DeflateLazy(int level, MemberFacts& entry, DeflateIo& io) {
  io_ = &io;
  entry_ = &entry;
  window_ = buf_.window.data();
  previous_ = buf_.previous.data();
  heads_ = buf_.heads.data();
  literals_ = buf_.literals.data();
  distances_ = buf_.distances.data();
  flags_ = buf_.flags.data();
  level_ = std::clamp(level, 1, 9);

  // Extra length bits start at symbol 257, the first length code, so extraBase is kLiterals + 1.
  // The distance and bit-length trees index their extra bits from 0.
  literalDesc_ =
      TreeDesc{&dynLiteral_, nullptr, kExtraLengthBits.data(), kLiterals + 1, kLiteralLengthCodes, kMaxBits};
  distanceDesc_ = TreeDesc{&dynDistance_, nullptr, kExtraDistanceBits.data(), 0, kDistanceCodes, kMaxBits};
  bitLengthDesc_ =
      TreeDesc{&bitLength_, nullptr, kExtraBitLengthBits.data(), 0, kBitLengthCodes, kMaxBitLengthBits};

  bitBuffer_ = 0;
  bitCount_ = 0;
  outFill_ = 0;

  // InitTrees returns an empty list once the tables are built, so only the first entry of an
  // archive can produce these messages.
  for (const char* text : static_.InitTrees()) io_->TraceMessage(text);
  // Fixed-code sizes are reckoned with the fixed trees' lengths.
  literalDesc_.staticTree = static_.fixedLiteral.data();
  distanceDesc_.staticTree = static_.fixedDistance.data();
  compressedLen_ = 0;
  InitBlock();
  InitMatcher(level_);
  return level_ <= kLastFastLevel ? DeflateFast() : DeflateLazyLoop();
}

// Clears the hash heads (0 means an empty chain) and loads the level's limits. It reads up to 32K
// of input into the window and tops the lookahead up to kMinLookahead. It primes the rolling hash
// with bytes 0 and 1, so the first InsertString adds byte 2 and hashes a full 3-byte string.
void Deflater::InitMatcher(int level) {
  std::fill(buf_.heads.begin(), buf_.heads.end(), 0);
  const LevelConfig& c = kLevels[static_cast<size_t>(level)];
  goodLength_ = c.goodLength;
  maxLazy_ = c.maxLazy;
  niceLength_ = c.niceLength;
  maxChain_ = c.maxChain;
  if (level <= 2) entry_->flags |= kFastLevelFlag;
  if (level >= 8) entry_->flags |= kMaxLevelFlag;

  strStart_ = 0;
  blockStart_ = 0;
  matchStart_ = 0;
  eofile_ = false;
  const unsigned n = io_->ReadInput(buf_.window.data(), static_cast<uint16_t>(kWindowHalf));
  // Empty input leaves lookahead_ at 0, so either loop skips straight to its final flush, which
  // emits one empty last block.
  if (n == 0 || n == kInputEndMarker) {
    eofile_ = true;
    lookahead_ = 0;
    return;
  }
  lookahead_ = n;
  while (lookahead_ < kMinLookahead && !eofile_) FillWindow();
  insH_ = 0;
  insH_ = ((insH_ << kHashShift) ^ buf_.window[0]) & kHashMask;
  insH_ = ((insH_ << kHashShift) ^ buf_.window[1]) & kHashMask;
}

void Deflater::FillWindow() {
  // The request is the free room after the lookahead. A 65535-byte request is cut to 65534 so that
  // a full read cannot be mistaken for the end marker.
  unsigned more = (CompressorBuffers::kWindowBytes - lookahead_ - strStart_) & 0xFFFF;
  if (more == kInputEndMarker) more = kInputEndMarker - 1;
  // Once strStart_ reaches 65274, the upper half is copied down and every position drops by 32768.
  // For example, strStart_ 65274 becomes 32506. blockStart_ may go negative when the pending block
  // began in the discarded half.
  if (strStart_ >= kSlideAt) {
    uint8_t* w = buf_.window.data();
    std::memcpy(w, w + kWindowHalf, kWindowHalf);
    matchStart_ -= kWindowHalf;
    strStart_ -= kWindowHalf;
    blockStart_ -= static_cast<int32_t>(kWindowHalf);
    // Chain entries that pointed into the discarded half become 0, which both loops read as "no
    // candidate".
    for (auto& h : buf_.heads) h = h >= kWindowHalf ? static_cast<uint16_t>(h - kWindowHalf) : 0;
    for (auto& p : buf_.previous) p = p >= kWindowHalf ? static_cast<uint16_t>(p - kWindowHalf) : 0;
    more += kWindowHalf;
  }
  // After the end of input only the slide above is still done, so positions stay inside the
  // window.
  if (eofile_) return;
  Trace(more >= 2, "more < 2");
  const unsigned n = io_->ReadInput(buf_.window.data() + strStart_ + lookahead_, static_cast<uint16_t>(more));
  if (n == 0 || n == kInputEndMarker) {
    eofile_ = true;
  } else {
    lookahead_ += std::min(n, more);
  }
}

// The hash takes in the third byte of the string at pos, so it then covers bytes pos..pos+2. The
// old head for that hash is returned as the match candidate and linked behind pos, and pos becomes
// the new head. Chains are indexed by pos modulo 32768.
inline void Deflater::InsertString(unsigned pos, unsigned& candidate) {
  insH_ = ((insH_ << kHashShift) ^ window_[pos + kMinMatch - 1]) & kHashMask;
  candidate = heads_[insH_];
  previous_[pos & kWindowMask] = static_cast<uint16_t>(candidate);
  heads_[insH_] = static_cast<uint16_t>(pos);
}

namespace {

// Length of the common prefix of a and b, at most `limit`.
inline unsigned CommonPrefix(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    // With little-endian loads, the lowest set bit of the XOR lies in the first byte that differs.
    // For example, a first difference in byte 2 gives a ctz between 16 and 23, and shifting right
    // by 3 gives 2.
    if (diff != 0) return n + static_cast<unsigned>(__builtin_ctzll(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

// Walks the hash chain from candidate, trying at most maxChain_ entries, or a quarter of them once
// the previous match reached goodLength_. It stops at positions at or below limit, which are more
// than kMaxDistance back. A candidate is rejected cheaply unless it agrees at the two bytes ending
// the current best length and at its first two bytes. The best start goes to matchStart_, and the
// result stays prevLength_ when nothing longer turns up.
unsigned Deflater::LongestMatch(unsigned candidate) {
  unsigned chain = maxChain_;
  const uint8_t* window = window_;
  const uint8_t* scan = window + strStart_;
  unsigned best = prevLength_;
  Trace(strStart_ <= CompressorBuffers::kWindowBytes - kMinLookahead || eofile_, "No Future");
  // Candidates at or below this position lie beyond kMaxDistance.
  const unsigned limit = strStart_ > kMaxDistance ? strStart_ - kMaxDistance : 0;
  if (prevLength_ >= goodLength_) chain >>= 2;
  uint16_t scanEnd;
  // Any longer match must agree at offsets best-1 and best. These two bytes are refreshed whenever
  // best grows.
  std::memcpy(&scanEnd, scan + best - 1, 2);
  uint16_t scanStart;
  std::memcpy(&scanStart, scan, 2);
  const uint16_t* previous = previous_;
  do {
    const uint8_t* match = window + candidate;
    uint16_t matchEnd, matchStart;
    std::memcpy(&matchEnd, match + best - 1, 2);
    if (matchEnd != scanEnd) continue;
    std::memcpy(&matchStart, match, 2);
    if (matchStart != scanStart) continue;
    // The first two bytes are already known to be equal, so at most 256 more are compared, for the
    // 258-byte maximum.
    const unsigned len = 2 + CommonPrefix(scan + 2, match + 2, kMaxMatch - 2);
    if (len > best) {
      matchStart_ = candidate;
      best = len;
      if (len >= niceLength_) break;
      std::memcpy(&scanEnd, scan + best - 1, 2);
    }
  } while ((candidate = previous[candidate & kWindowMask]) > limit && --chain != 0);
  return best;
}

// If blockStart_ went negative in a slide, the block's first bytes are gone from the window. No
// data pointer is passed then, which rules out stored blocks in FlushBlock.
uint32_t Deflater::FlushBlockAtPosition(bool end) {
  const uint8_t* data = blockStart_ >= 0 ? buf_.window.data() + blockStart_ : nullptr;
  return FlushBlock(data, static_cast<uint32_t>(static_cast<int64_t>(strStart_) - blockStart_), end);
}

// Greedy parsing: each position's longest match of at least 3 bytes is taken at once, and
// otherwise the byte goes out as a literal.
uint32_t Deflater::DeflateFast() {
  unsigned candidate = 0;
  unsigned matchLength = 0;
  prevLength_ = kMinMatch - 1;
  uint8_t* window = window_;
  while (lookahead_ != 0) {
    if (lookahead_ >= kMinMatch) InsertString(strStart_, candidate);
    // A candidate of 0 means the chain is empty.
    if (candidate != 0 && strStart_ - candidate <= kMaxDistance) {
      matchLength = std::min(LongestMatch(candidate), lookahead_);
    }
    bool flush;
    if (matchLength >= kMinMatch) {
      flush = TallyMatch(strStart_ - matchStart_, matchLength - kMinMatch);
      lookahead_ -= matchLength;
      // Matches up to maxLazy_ long have every inner string inserted so that later positions can
      // find them. Longer matches skip those inserts and re-prime the hash from the two bytes at
      // the new position.
      if (matchLength <= maxLazy_) {
        // One insert was already done at strStart_, so a match of 5 inserts positions +1 to +4 and
        // then steps to +5.
        --matchLength;
        do {
          ++strStart_;
          InsertString(strStart_, candidate);
        } while (--matchLength != 0);
        ++strStart_;
      } else {
        strStart_ += matchLength;
        matchLength = 0;
        insH_ = window[strStart_];
        insH_ = ((insH_ << kHashShift) ^ window[strStart_ + 1]) & kHashMask;
      }
    } else {
      // A literal is tallied with distance 0 and the byte in place of the length.
      flush = TallyMatch(0, window[strStart_]);
      --lookahead_;
      ++strStart_;
    }
    if (flush) {
      FlushBlockAtPosition(false);
      blockStart_ = static_cast<int32_t>(strStart_);
    }
    while (lookahead_ < kMinLookahead && !eofile_) FillWindow();
    Trace(lookahead_ >= kMinLookahead || eofile_, "Insufficient lookahead");
  }
  return FlushBlockAtPosition(true);
}

// Lazy parsing: the match found at the previous position is only emitted if the match at the
// current position is no longer. Otherwise the previous byte goes out as a literal and the newer
// match is kept pending.
uint32_t Deflater::DeflateLazyLoop() {
  unsigned candidate = 0;
  unsigned matchLength = kMinMatch - 1;
  bool matchAvailable = false;
  uint8_t* window = window_;
  while (lookahead_ != 0) {
    if (lookahead_ >= kMinMatch) InsertString(strStart_, candidate);
    prevLength_ = matchLength;
    const unsigned prevMatch = matchStart_;
    matchLength = kMinMatch - 1;
    // No new search is made when the pending match already reaches maxLazy_.
    if (candidate != 0 && prevLength_ < maxLazy_ && strStart_ - candidate <= kMaxDistance) {
      matchLength = std::min(LongestMatch(candidate), lookahead_);
      // A 3-byte match more than 4096 back is dropped to length 2, which counts as no match.
      if (matchLength == kMinMatch && strStart_ - matchStart_ > kTooFar) --matchLength;
    }
    if (prevLength_ >= kMinMatch && matchLength <= prevLength_) {
      Trace(strStart_ - 1 - prevMatch <= kMaxDistance, "a bit too far - deflate");
      const bool flush = TallyMatch(strStart_ - 1 - prevMatch, prevLength_ - kMinMatch);
      // The match began one byte back and that byte was already taken off the lookahead. For
      // prevLength_ 4 starting at p-1, with strStart_ at p, positions p+1 and p+2 are inserted and
      // strStart_ ends at p+3.
      lookahead_ -= prevLength_ - 1;
      unsigned inserts = prevLength_ - 2;
      do {
        ++strStart_;
        InsertString(strStart_, candidate);
      } while (--inserts != 0);
      matchAvailable = false;
      matchLength = kMinMatch - 1;
      ++strStart_;
      if (flush) {
        FlushBlockAtPosition(false);
        blockStart_ = static_cast<int32_t>(strStart_);
      }
    } else if (matchAvailable) {
      // The previous byte is emitted as a literal, since the current position has the better or
      // only match.
      if (TallyMatch(0, window[strStart_ - 1])) {
        FlushBlockAtPosition(false);
        blockStart_ = static_cast<int32_t>(strStart_);
      }
      ++strStart_;
      --lookahead_;
    } else {
      // First position of a possible match: nothing is emitted until the next position has been
      // compared.
      matchAvailable = true;
      ++strStart_;
      --lookahead_;
    }
    while (lookahead_ < kMinLookahead && !eofile_) FillWindow();
  }
  // A byte still pending at the end of input goes out as a literal before the last block.
  if (matchAvailable) TallyMatch(0, window[strStart_ - 1]);
  return FlushBlockAtPosition(true);
}

}  // namespace datamend::codec
