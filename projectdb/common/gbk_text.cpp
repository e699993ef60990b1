#include "common/gbk_text.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/gbk_tables.h"
#include "common/utf8_units.h"
#include "support/ascii_text.h"

namespace projectdb {
namespace {

constexpr char kReplacement = '?';

// Owns one iconv descriptor. A descriptor carries conversion state, so one
// conversion at a time holds it (below).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // `skip` tells how many input bytes an unconvertible sequence at `at`
  // spans, so it can be replaced by one "?".
  template <typename Skip>
  std::string Convert(const char* data, size_t size, size_t unitSize, Skip skip) {
    std::string out;
    out.resize(size * 2 + 16);  // GBK->UTF-8 grows at most 3/2, UTF-16->GBK shrinks
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    size_t used = 0;
    while (inLeft > 0) {
      char* outPtr = out.data() + used;
      size_t outLeft = out.size() - used;
      const size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      used = out.size() - outLeft;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL: replace the offending sequence and go on.
      if (used + 1 > out.size()) out.resize(out.size() * 2);
      out[used++] = kReplacement;
      size_t n = skip(reinterpret_cast<const uint8_t*>(in), inLeft);
      n = std::max(n, std::min(unitSize, inLeft));
      in += n;
      inLeft -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

// Idle converters of each direction, kept for the next conversions. A
// conversion takes one for itself, or makes one when other conversions
// have them all, and puts it back when it ends (closing it only when every
// place is full). Nothing waits for a conversion, so a fork never does: a
// converter that another thread had taken is simply missing from the
// child, which makes one anew. The places are enough for the conversions
// that run at once in a caller, so that once they are filled no converter
// is made or closed (which takes a lock of the C library's that a fork
// could leave taken in the child). Plain statics, not thread-local: a
// thread-local object with a destructor keeps the library mapped after its
// last dlclose until that thread ends.
enum ConverterId { kGbkToUtf8, kUtf8ToGbk, kUtf16ToGbk, kConverterCount };
struct Direction {
  const char* to;
  const char* from;
};
const Direction kDirections[kConverterCount] = {
    {"UTF-8", kGbkCharset}, {kGbkCharset, "UTF-8"}, {kGbkCharset, "UTF-16LE"}};
constexpr size_t kIdlePlaces = 4;

struct IdleConverters {
  std::atomic<Converter*> places[kConverterCount][kIdlePlaces] = {};
  ~IdleConverters() {
    for (auto& direction : places) {
      for (std::atomic<Converter*>& place : direction) delete place.exchange(nullptr);
    }
  }
};
IdleConverters idle;

std::unique_ptr<Converter> TakeConverter(ConverterId id) {
  for (std::atomic<Converter*>& place : idle.places[id]) {
    if (Converter* converter = place.exchange(nullptr)) return std::unique_ptr<Converter>(converter);
  }
  return std::make_unique<Converter>(kDirections[id].to, kDirections[id].from);
}

void PutBack(ConverterId id, std::unique_ptr<Converter> converter) {
  for (std::atomic<Converter*>& place : idle.places[id]) {
    Converter* none = nullptr;
    if (place.compare_exchange_strong(none, converter.get())) {
      (void)converter.release();
      return;
    }
  }
}

template <typename Skip>
std::string Convert(ConverterId id, const char* data, size_t size, size_t unitSize, Skip skip) {
  std::unique_ptr<Converter> converter = TakeConverter(id);
  std::string out = converter->Convert(data, size, unitSize, skip);
  PutBack(id, std::move(converter));
  return out;
}

// The longest UTF-8 form of one GBK byte: the single byte 0x80 is the
// euro sign, three bytes in UTF-8.
constexpr size_t kMostUtf8PerGbkByte = 3;
constexpr uint64_t kHighBits = 0x8080808080808080;

// Text of characters the tables hold, converted through them into `out`;
// false (and `out` unspecified) at the first character they do not hold,
// or when another thread is still building them.
bool GbkToUtf8ByTable(std::string_view gbk, std::string& out) {
  const GbkTables* tables = GbkTables::Find();
  if (tables == nullptr) return false;
  out.resize(gbk.size() * kMostUtf8PerGbkByte);
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const uint8_t*>(gbk.data());
  const size_t size = gbk.size();
  for (size_t i = 0; i < size;) {
    const uint8_t byte = in[i];
    if (byte < 0x80) {
      *o++ = byte;
      ++i;
      continue;
    }
    char16_t codePoint = 0;
    if (IsGbkLeadByte(byte) && i + 1 < size) {
      codePoint = tables->DoubleByte(byte, in[i + 1]);
      i += 2;
    } else {
      codePoint = tables->SingleByte(byte);
      ++i;
    }
    if (codePoint == 0) return false;
    o += EncodeUtf8(codePoint, o);
  }
  out.resize(static_cast<size_t>(o - reinterpret_cast<uint8_t*>(out.data())));
  return true;
}

// The same the other way; UTF-8 that is not in its shortest form, or holds
// a character beyond three bytes, is left to the converter. No character
// grows on the way to GBK.
bool Utf8ToGbkByTable(std::string_view utf8, std::string& out) {
  const GbkTables* tables = GbkTables::Find();
  if (tables == nullptr) return false;
  out.resize(utf8.size());
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t size = utf8.size();
  for (size_t i = 0; i < size;) {
    const uint8_t byte = in[i];
    if (byte < 0x80) {
      *o++ = byte;
      ++i;
      continue;
    }
    char16_t codePoint = 0;
    const size_t length = DecodeUtf8(in + i, size - i, codePoint);
    if (length == 0) return false;
    i += length;
    const uint16_t gbk = tables->FromCodePoint(codePoint);
    if (gbk == 0) return false;  // a character the page lacks
    if (gbk >= 0x100) *o++ = static_cast<uint8_t>(gbk >> 8);
    *o++ = static_cast<uint8_t>(gbk);
  }
  out.resize(static_cast<size_t>(o - reinterpret_cast<uint8_t*>(out.data())));
  return true;
}

}  // namespace

bool IsAsciiText(std::string_view text) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  GbkToUtf8(gbk, out);
  return out;
}

void GbkToUtf8(std::string_view gbk, std::string& out) {
  if (IsAsciiText(gbk)) {
    out.assign(gbk);
    return;
  }
  if (GbkToUtf8ByTable(gbk, out)) return;
  out = Convert(kGbkToUtf8, gbk.data(), gbk.size(), 1, [](const uint8_t* at, size_t left) -> size_t {
    // An unassigned double-byte code is dropped whole so its trail byte is
    // not read as a character of its own.
    if (left >= 2 && IsGbkLeadByte(at[0]) && at[1] >= 0x40 && at[1] != 0x7F && at[1] != 0xFF) return 2;
    return 1;
  });
}

std::optional<std::string> GbkToUtf8Exact(std::string_view gbk) {
  if (IsAsciiText(gbk)) return std::string(gbk);
  bool exact = true;
  auto refuse = [&](const uint8_t*, size_t) -> size_t {
    exact = false;
    return 1;
  };
  std::string utf8 = Convert(kGbkToUtf8, gbk.data(), gbk.size(), 1, refuse);
  if (!exact) return std::nullopt;
  // A code page may map two byte sequences to one character; only a form
  // that leads back to the same bytes names the same thing.
  const std::string back = Convert(kUtf8ToGbk, utf8.data(), utf8.size(), 1, refuse);
  if (!exact || back != gbk) return std::nullopt;
  return utf8;
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  Utf8ToGbk(utf8, out);
  return out;
}

void Utf8ToGbk(std::string_view utf8, std::string& out) {
  if (IsAsciiText(utf8)) {
    out.assign(utf8);
    return;
  }
  if (Utf8ToGbkByTable(utf8, out)) return;
  out = Convert(kUtf8ToGbk, utf8.data(), utf8.size(), 1, [](const uint8_t* at, size_t left) -> size_t {
    // One character: its lead byte and the continuation bytes after it.
    size_t n = 1;
    while (n < left && n < 4 && (at[n] & 0xC0) == 0x80) ++n;
    return n;
  });
}

std::string Utf16LeToGbk(std::span<const uint8_t> utf16le) {
  const size_t size = utf16le.size() & ~size_t{1};
  bool ascii = true;
  for (size_t i = 0; i < size && ascii; i += 2) ascii = utf16le[i + 1] == 0 && utf16le[i] < 0x80;
  if (ascii) {
    std::string out(size / 2, '\0');
    for (size_t i = 0; i < size; i += 2) out[i / 2] = static_cast<char>(utf16le[i]);
    return out;
  }
  return Convert(kUtf16ToGbk, reinterpret_cast<const char*>(utf16le.data()), size, 2,
                 [](const uint8_t*, size_t) -> size_t { return 2; });
}

std::string TrimControl(std::string_view text) {
  return std::string(datamend::TrimBlanks(text));
}

std::string GbkUpperCase(std::string_view gbk) {
  std::string out(gbk);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<uint8_t>(out[i]);
    if (IsGbkLeadByte(c)) {
      ++i;  // the trail byte belongs to the character
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

size_t GbkPrefixLength(std::string_view gbk, size_t limit) {
  if (gbk.size() <= limit) return gbk.size();
  size_t i = 0;
  while (i < limit) {
    const size_t width = IsGbkLeadByte(static_cast<uint8_t>(gbk[i])) && i + 1 < gbk.size() ? 2 : 1;
    if (i + width > limit) break;
    i += width;
  }
  return i;
}

}  // namespace projectdb
