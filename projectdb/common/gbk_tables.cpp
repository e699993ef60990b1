#include "common/gbk_tables.h"

#include <iconv.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>

#include "common/gbk_text.h"
#include "common/utf8_units.h"

namespace projectdb {
namespace {

// Room for the longest form of one character in either direction.
constexpr size_t kCharBytes = 8;
constexpr size_t kCodePoints = 0x10000;  // the Basic Multilingual Plane

// One descriptor that converts one character at a time.
class CharConverter {
 public:
  CharConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~CharConverter() {
    if (Valid()) iconv_close(cd_);
  }
  CharConverter(const CharConverter&) = delete;
  CharConverter& operator=(const CharConverter&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The bytes `in` converts to when the converter takes all of them; 0
  // bytes when it refuses them or leaves some.
  size_t Convert(const uint8_t* in, size_t size, std::array<uint8_t, kCharBytes>& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    auto* inPtr = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    auto* outPtr = reinterpret_cast<char*>(out.data());
    size_t inLeft = size;
    size_t outLeft = out.size();
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
    return out.size() - outLeft;
  }

 private:
  iconv_t cd_;
};

// The code point of exactly one character in UTF-8 (a code point beyond
// the plane has no place in the tables); 0 for anything else.
char16_t CodePointOf(const std::array<uint8_t, kCharBytes>& utf8, size_t size) {
  char16_t codePoint = 0;
  return size != 0 && DecodeUtf8(utf8.data(), size, codePoint) == size ? codePoint : 0;
}

// The tables once built, published whole; freed when the library is
// unloaded.
struct PublishedTables {
  std::atomic<const GbkTables*> tables{nullptr};
  ~PublishedTables() { delete tables.load(); }
};
PublishedTables published;
// Set while a thread builds them. Nothing waits for the build, so a fork
// never does: a child forked halfway through it (by another thread, or by
// a signal handler that interrupted the build) finds the flag down and
// builds them anew, whatever became of the half-built copy.
std::atomic<bool> building{false};

void MayBuildAnew() {
  building.store(false);
}

// Registered once, at load; a library that is unloaded takes its handler
// with it.
const bool forkHandlerRegistered = ::pthread_atfork(nullptr, nullptr, MayBuildAnew) == 0;

}  // namespace

const GbkTables* GbkTables::Find() {
  (void)forkHandlerRegistered;
  if (const GbkTables* tables = published.tables.load(std::memory_order_acquire)) return tables;
  bool idle = false;
  if (!building.compare_exchange_strong(idle, true)) return nullptr;
  struct Built {
    ~Built() { building.store(false); }
  } built;
  std::unique_ptr<const GbkTables> fresh(new GbkTables());
  // A build of the child's own may have come first (see MayBuildAnew).
  const GbkTables* none = nullptr;
  if (published.tables.compare_exchange_strong(none, fresh.get(), std::memory_order_acq_rel)) {
    return fresh.release();
  }
  return none;
}

GbkTables::GbkTables() {
  CharConverter toUtf8("UTF-8", kGbkCharset);
  CharConverter fromUtf8(kGbkCharset, "UTF-8");
  if (!toUtf8.Valid() || !fromUtf8.Valid()) return;
  doubleByte_.assign((kLastLead - kFirstLead + 1) * kByteValues, 0);
  singleByte_.assign(kByteValues - kFirstHigh, 0);
  fromCodePoint_.assign(kCodePoints, 0);

  std::array<uint8_t, kCharBytes> out{};
  // The way back is asked of the converter too: two codes of the page may
  // stand for one character, and only the converter knows which it writes.
  auto learn = [&](const uint8_t* gbk, size_t size) -> char16_t {
    const char16_t codePoint = CodePointOf(out, toUtf8.Convert(gbk, size, out));
    if (codePoint < kFirstHigh || fromCodePoint_[codePoint] != 0) return codePoint;
    std::array<uint8_t, kCharBytes> utf8{};
    const size_t back = fromUtf8.Convert(utf8.data(), EncodeUtf8(codePoint, utf8.data()), out);
    if (back == 1) fromCodePoint_[codePoint] = out[0];
    if (back == 2) fromCodePoint_[codePoint] = static_cast<uint16_t>(out[0] << 8 | out[1]);
    return codePoint;
  };
  for (unsigned byte = kFirstHigh; byte < kByteValues; ++byte) {
    const uint8_t gbk[] = {static_cast<uint8_t>(byte)};
    const char16_t codePoint = learn(gbk, 1);
    // A byte that is not itself stands for a character of its own only
    // above ASCII.
    singleByte_[byte - kFirstHigh] = codePoint >= kFirstHigh ? codePoint : 0;
  }
  for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
    for (unsigned trail = 0; trail < kByteValues; ++trail) {
      const uint8_t gbk[] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      const char16_t codePoint = learn(gbk, 2);
      doubleByte_[(lead - kFirstLead) * kByteValues + trail] = codePoint >= kFirstHigh ? codePoint : 0;
    }
  }
}

}  // namespace projectdb
