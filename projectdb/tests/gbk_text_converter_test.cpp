// The conversions give, byte for byte, what the C library's converter gives
// under the library's rules for what it refuses (one "?" for each refused
// sequence, spanning the bytes those rules name): for every GBK text of up
// to two bytes, every UTF-8 text of up to three bytes and every four-byte
// UTF-8 form, every UTF-16 unit and surrogate pair, and random texts mixed
// from the pieces on which those rules turn.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk_text.h"

namespace projectdb {
namespace {

// The C library's converter between two encodings. Each sequence it
// refuses becomes one "?" that spans the bytes `skip` names (at least one
// unit), and the conversion goes on after them.
class ConverterWithRules {
 public:
  ConverterWithRules(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~ConverterWithRules() {
    if (Valid()) iconv_close(cd_);
  }
  ConverterWithRules(const ConverterWithRules&) = delete;
  ConverterWithRules& operator=(const ConverterWithRules&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  template <typename Skip>
  std::string Convert(std::string_view text, size_t unitSize, Skip skip) {
    std::string out(text.size() * 2 + 16, '\0');
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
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
      if (used + 1 > out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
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

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Each conversion of gbk_text.h done by the C library's converter.
class Reference {
 public:
  bool Valid() const { return fromGbk_.Valid() && fromUtf8_.Valid() && fromUtf16_.Valid(); }

  std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    return fromGbk_.Convert(gbk, 1, [](const uint8_t* at, size_t left) -> size_t {
      // An unassigned double-byte code is dropped whole.
      return left >= 2 && IsGbkLeadByte(at[0]) && at[1] >= 0x40 && at[1] != 0x7F && at[1] != 0xFF ? 2 : 1;
    });
  }

  std::optional<std::string> GbkToUtf8Exact(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    bool exact = true;
    auto refuse = [&](const uint8_t*, size_t) -> size_t {
      exact = false;
      return 1;
    };
    std::string utf8 = fromGbk_.Convert(gbk, 1, refuse);
    if (!exact) return std::nullopt;
    const std::string back = fromUtf8_.Convert(utf8, 1, refuse);
    if (!exact || back != gbk) return std::nullopt;
    return utf8;
  }

  std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    return fromUtf8_.Convert(utf8, 1, [](const uint8_t* at, size_t left) -> size_t {
      // The first byte and at most three continuation bytes after it.
      size_t n = 1;
      while (n < left && n < 4 && (at[n] & 0xC0) == 0x80) ++n;
      return n;
    });
  }

  std::string Utf16LeToGbk(std::string_view utf16le) {
    const std::string_view whole = utf16le.substr(0, utf16le.size() & ~size_t{1});
    bool ascii = true;
    for (size_t i = 0; i < whole.size(); i += 2) {
      ascii = ascii && whole[i + 1] == 0 && IsAscii(whole.substr(i, 1));
    }
    if (ascii) {
      std::string out;
      for (size_t i = 0; i < whole.size(); i += 2) out += whole[i];
      return out;
    }
    return fromUtf16_.Convert(whole, 2, [](const uint8_t*, size_t) -> size_t { return 2; });
  }

 private:
  ConverterWithRules fromGbk_{"UTF-8", kGbkCharset};
  ConverterWithRules fromUtf8_{kGbkCharset, "UTF-8"};
  ConverterWithRules fromUtf16_{kGbkCharset, "UTF-16LE"};
};

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return "[" + text + "]";
}

std::string Show(const std::string& text) {
  return Hex(text);
}
std::string Show(const std::optional<std::string>& text) {
  return text ? Hex(*text) : "no result";
}

// Runs the library's conversions and the reference's on each input and
// counts where they differ; the first few differences are shown.
class Comparison {
 public:
  void Gbk(std::string_view gbk) {
    Compare("GbkToUtf8", gbk, GbkToUtf8(gbk), reference_.GbkToUtf8(gbk));
    Compare("GbkToUtf8Exact", gbk, GbkToUtf8Exact(gbk), reference_.GbkToUtf8Exact(gbk));
  }
  void Utf8(std::string_view utf8) {
    Compare("Utf8ToGbk", utf8, Utf8ToGbk(utf8), reference_.Utf8ToGbk(utf8));
  }
  void Utf16Le(std::string_view utf16le) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(utf16le.data()), utf16le.size());
    Compare("Utf16LeToGbk", utf16le, Utf16LeToGbk(bytes), reference_.Utf16LeToGbk(utf16le));
  }

  bool Ready() const { return reference_.Valid(); }
  size_t Inputs() const { return inputs_; }
  size_t Differences() const { return differences_; }

 private:
  static constexpr size_t kShown = 20;

  template <typename T>
  void Compare(const char* what, std::string_view input, const T& library, const T& reference) {
    ++inputs_;
    if (library == reference) return;
    if (++differences_ <= kShown) {
      ADD_FAILURE() << what << " of " << Hex(input) << " gives " << Show(library) << ", the converter "
                    << Show(reference);
    }
  }

  Reference reference_;
  size_t inputs_ = 0;
  size_t differences_ = 0;
};

// Every text of `length` bytes, each passed to `check`.
template <typename Check>
void ForEveryText(size_t length, Check check) {
  std::string text(length, '\0');
  const uint64_t count = uint64_t{1} << (8 * length);
  for (uint64_t value = 0; value < count; ++value) {
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(value >> (8 * i));
    check(text);
  }
}

std::string Utf16Le(std::initializer_list<char16_t> units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// UTF-8 of any code point up to 31 bits in `length` bytes (2 to 6): the
// shortest form when that is its length, else an overlong one.
std::string Utf8Form(uint32_t codePoint, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = length - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  const auto leadMarks = static_cast<uint8_t>(0xFF00 >> length);
  bytes[0] = static_cast<char>(leadMarks | codePoint);
  return bytes;
}

std::string Utf8(uint32_t codePoint) {
  if (codePoint < 0x80) return std::string(1, static_cast<char>(codePoint));
  return Utf8Form(codePoint, codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4);
}

class GbkTextAsConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(comparison_.Ready()) << "the C library cannot convert " << kGbkCharset;
  }
  void TearDown() override { EXPECT_EQ(comparison_.Differences(), 0u) << "of " << comparison_.Inputs(); }

  Comparison comparison_;
  // A fixed seed: a failure names its input, and a run repeats it.
  std::mt19937 random_{20240611};

  uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }
  uint32_t Within(uint32_t first, uint32_t last) {
    return std::uniform_int_distribution<uint32_t>(first, last)(random_);
  }
};

// Every text of one or two bytes, alone and where what stands beside it
// changes how it reads: after a character, before one (which a lead byte
// takes as its trail byte) and before ASCII.
TEST_F(GbkTextAsConverter, EveryGbkTextOfUpToTwoBytes) {
  const std::string shu = "\xCA\xFD";  // 数
  for (size_t length = 0; length <= 2; ++length) {
    ForEveryText(length, [&](const std::string& text) {
      comparison_.Gbk(text);
      comparison_.Gbk(shu + text);
      comparison_.Gbk(text + shu);
      comparison_.Gbk(text + "a");
    });
  }
}

TEST_F(GbkTextAsConverter, RandomGbkTexts) {
  // Bytes on both sides of every border of the code page's ranges.
  const std::vector<uint8_t> borders = {0x00, 0x30, 0x3F, 0x40, 0x41, 0x7E, 0x7F, 0x80,
                                        0x81, 0xA0, 0xA1, 0xA2, 0xFD, 0xFE, 0xFF};
  constexpr int kTexts = 200000;
  constexpr uint32_t kLongest = 12;
  for (int n = 0; n < kTexts; ++n) {
    std::string text;
    const uint32_t length = Within(1, kLongest);
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t pick = Below(8);
      const uint32_t byte = pick == 0   ? Below(0x80)
                            : pick == 1 ? borders[Below(borders.size())]
                                        : Within(0x80, 0xFF);
      text += static_cast<char>(byte);
    }
    comparison_.Gbk(text);
  }
}

// Every text of up to three bytes: each sequence cut short, each
// overlong two- and three-byte form, each surrogate, each stray
// continuation byte and each byte that no UTF-8 holds, alone and mixed.
TEST_F(GbkTextAsConverter, EveryUtf8TextOfUpToThreeBytes) {
  for (size_t length = 0; length <= 3; ++length) {
    ForEveryText(length, [&](const std::string& text) { comparison_.Utf8(text); });
  }
}

// Every four-byte form of a first byte and three continuation bytes: every
// character beyond the plane (those the code page drops among them), the
// overlong forms of the plane's, and code points beyond Unicode; each also
// before a character and cut short by one byte.
TEST_F(GbkTextAsConverter, EveryFourByteUtf8Form) {
  constexpr uint32_t kCodePoints = 1u << 21;
  for (uint32_t codePoint = 0; codePoint < kCodePoints; ++codePoint) {
    const std::string form = Utf8Form(codePoint, 4);
    comparison_.Utf8(form);
    comparison_.Utf8(form + "\xE6\x95\xB0");
    if (codePoint % 61 == 0) comparison_.Utf8(form.substr(0, 3) + "a");
  }
}

// The five- and six-byte forms (all overlong) of every character of the
// plane and of every tag character, which the code page drops in four.
TEST_F(GbkTextAsConverter, FiveAndSixByteUtf8Forms) {
  auto check = [&](uint32_t codePoint) {
    for (const size_t length : {5, 6}) comparison_.Utf8(Utf8Form(codePoint, length));
  };
  for (uint32_t codePoint = 0; codePoint <= 0xFFFF; ++codePoint) check(codePoint);
  for (uint32_t codePoint = 0xE0000; codePoint <= 0xE007F; ++codePoint) check(codePoint);
}

TEST_F(GbkTextAsConverter, RandomUtf8Texts) {
  auto piece = [&]() -> std::string {
    switch (Below(12)) {
      case 0:
        return std::string(1, static_cast<char>(Below(0x80)));
      case 1:
        return Utf8(Within(0x80, 0xFFFF));
      case 2:
        return Utf8(Within(0x4E00, 0x9FA5));  // the unified ideographs, which the code page holds
      case 3:
        return Utf8(Within(0x10000, 0x10FFFF));
      case 4:
        return Utf8(Within(0xDFF80, 0xE00FF));  // about the tag characters, which the code page drops
      case 5:
        return Utf8Form(Below(0x10000), Within(2, 4));  // overlong (or, by chance, not)
      case 6:
        return Utf8(Within(0xD800, 0xDFFF));
      case 7: {
        const std::string whole = Utf8(Within(0x80, 0x10FFFF));
        return whole.substr(0, Within(1, static_cast<uint32_t>(whole.size()) - 1));
      }
      case 8:
        return std::string(Within(1, 5), static_cast<char>(Within(0x80, 0xBF)));
      case 9:
        return std::string(1, static_cast<char>(Within(0x80, 0xFF)));
      case 10:
        return Utf8Form(Within(0, 0x7FFFFFFF), Within(5, 6));
      default:
        return std::string(1, static_cast<char>(Within(0xF5, 0xFF))) + Utf8Form(Below(0x1000), 3).substr(1);
    }
  };
  constexpr int kTexts = 200000;
  constexpr uint32_t kMostPieces = 8;
  for (int n = 0; n < kTexts; ++n) {
    std::string text;
    const uint32_t pieces = Within(1, kMostPieces);
    for (uint32_t i = 0; i < pieces; ++i) text += piece();
    comparison_.Utf8(text);
  }
}

// Every unit alone, after a character and before ASCII, and with an odd
// byte after it; every pair of a high and a low surrogate (each character
// beyond the plane) alone and before a character; every unit after a high
// surrogate.
TEST_F(GbkTextAsConverter, EveryUtf16UnitAndSurrogatePair) {
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const auto u = static_cast<char16_t>(unit);
    comparison_.Utf16Le(Utf16Le({u}));
    comparison_.Utf16Le(Utf16Le({0x6570, u, 'A'}));
    comparison_.Utf16Le(Utf16Le({u}) + "\xCA");
    comparison_.Utf16Le(Utf16Le({0xDB40, u}));
  }
  for (uint32_t high = 0xD800; high <= 0xDBFF; ++high) {
    for (uint32_t low = 0xDC00; low <= 0xDFFF; ++low) {
      const auto h = static_cast<char16_t>(high);
      const auto l = static_cast<char16_t>(low);
      comparison_.Utf16Le(Utf16Le({h, l}));
      if (low % 7 == 0) comparison_.Utf16Le(Utf16Le({h, l, 0x6570}));
    }
  }
}

TEST_F(GbkTextAsConverter, RandomUtf16Texts) {
  auto unit = [&]() -> char16_t {
    switch (Below(8)) {
      case 0:
        return static_cast<char16_t>(Below(0x80));
      case 1:
        return static_cast<char16_t>(Within(0x4E00, 0x9FA5));
      case 2:
        return static_cast<char16_t>(Within(0xD800, 0xDBFF));
      case 3:
        return static_cast<char16_t>(Within(0xDC00, 0xDFFF));
      case 4:
        return static_cast<char16_t>(0xDB40);  // the high half of the tag characters
      case 5:
        return static_cast<char16_t>(Within(0xDC00, 0xDC80));
      case 6:
        return Below(2) == 0 ? 0xFEFF : 0xFFFE;
      default:
        return static_cast<char16_t>(Below(0x10000));
    }
  };
  constexpr int kTexts = 200000;
  constexpr uint32_t kMostUnits = 10;
  for (int n = 0; n < kTexts; ++n) {
    std::string text;
    const uint32_t units = Within(1, kMostUnits);
    for (uint32_t i = 0; i < units; ++i) text += Utf16Le({unit()});
    if (Below(4) == 0) text += static_cast<char>(Below(0x100));
    comparison_.Utf16Le(text);
  }
}

}  // namespace
}  // namespace projectdb
